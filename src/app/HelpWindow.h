#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace folvane {

// The help guide in a window of the program's own, so that it shows without a web browser. Links
// to other pages of the guide open here; links to the web go to the desktop's browser.
class HelpWindow final : public QWidget {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* owner);

    // Shows `file`, brought to the front; the owner's one help window is made the first time.
    static HelpWindow* Show(QWidget* owner, const QString& file);
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

} // namespace folvane
