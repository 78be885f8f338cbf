#pragma once

#include <QTimer>
#include <QWidget>

namespace folvane {

// The splash window: shown over everything at start-up, hidden for good after 3000 ms.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    void showSplash();

signals:
    // The splash has gone for good: questions shown now are not hidden under it.
    void gone();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer Timer1;
};

} // namespace folvane
