#pragma once

#include "codecs/PageParams.h"
#include "imaging/PageImage.h"
#include "pdf/OutputStream.h"

#include <QAbstractListModel>
#include <QString>
#include <optional>
#include <vector>

namespace folvane {

// The pages the user is building, in order, each with its image and the record that tells the
// PDF writer how to store it; at most one page is selected. A list model, so views bind to it.
class PageDocument : public QAbstractListModel {
    Q_OBJECT

public:
    struct Page {
        PageImage image;
        PageParams params;
        std::uint64_t revision = 0; // changes with every new image, for caches of its pictures
    };

    // The model role that gives a page's revision.
    static constexpr int RevisionRole = Qt::UserRole + 1;

    explicit PageDocument(QObject* parent = nullptr);

    int count() const { return static_cast<int>(pages_.size()); }

    // Adds an empty page at the end and selects it. Its record takes the coding fields of the page
    // before it. Returns the new page's index.
    int appendPage();
    // Adds an empty page in front of the page at `index` (at the end when index is the count);
    // its record takes the coding fields of the page now at that position. A selected page keeps
    // its selection. Returns the new page's index.
    int insertPage(int index);
    void setPageImage(int index, PageImage image);
    // Removes the page and its record. A selected other page stays selected; when the deleted
    // page was the selected one, the page now at its index is, or the new last page.
    void deletePage(int index);
    void clear();

    // Selecting an index outside the document, or the page already selected, changes nothing.
    void selectPage(int index);
    void deselect();
    std::optional<int> selectedIndex() const { return selected_; }
    // The selected page's image, or none when nothing is selected or the page holds no pixels.
    PageImage* selectedImage();
    // Replaces the selected page's image, for example after an image operation.
    void setSelectedImage(PageImage image);

    const PageImage* pageImage(int index) const;
    PageParams* pageParams(int index);
    const PageParams* pageParams(int index) const;
    std::int32_t imageWidth(int index) const;
    std::int32_t imageHeight(int index) const;

    // A quarter turn of the selected page, counter-clockwise (left) or clockwise (right); nothing
    // happens when no page is selected.
    void rotateSelectedLeft();
    void rotateSelectedRight();

    // Writes every page in order as one PDF. The abort flag is cleared first and checked after
    // each page: once a coder sets it, no further page is added, but the file is completed.
    void savePdfToStream(OutputStream& out, bool& abort);
    // The same into a file that replaces `path` only once it is complete. A document without pages
    // is refused with DocumentError and the target is not touched.
    void savePdfToFile(const QString& path);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void selectionChanged(std::optional<int> index);

private:
    bool contains(int index) const { return index >= 0 && index < count(); }
    void setSelection(std::optional<int> index);
    void pageChanged(int index);
    template <typename Turn> void turnSelected(Turn turn);

    std::vector<Page> pages_;
    std::optional<int> selected_;
    std::uint64_t nextRevision_ = 1;
};

// Writes one image as a one-page PDF file with its own record, replacing `path` only when
// complete.
void SavePageToPdfFile(const QString& path, const PageImage& image, PageParams& params);

} // namespace folvane
