#pragma once

#include "codecs/PageParams.h"
#include "imaging/BmpReader.h"
#include "imaging/PageImage.h"
#include "pdf/OutputStream.h"

#include <QAbstractListModel>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace folvane {

// A page image once it is in the document: never changed again, shared by the document, its
// snapshots, caches and workers. A new image replaces it as a whole.
using SharedPageImage = std::shared_ptr<const PageImage>;

// A page's identity: stays with the page through insertions, deletions, turns and moves, and is
// never given to another page in the same run.
using PageId = std::uint64_t;

// Where a delivered page goes.
enum class PagePlace {
    End,         // appended; the new page becomes the selected page
    AtSelection, // in front of the selected page (which stays selected), or at the end
};

// The pages the user is building, in order, each with its image and the record that tells the
// PDF writer how to store it; at most one page is selected. A list model, so views bind to it.
class PageDocument : public QAbstractListModel {
    Q_OBJECT

public:
    struct Page {
        PageId id = 0;
        SharedPageImage image; // never null: an empty page holds an empty image
        PageParams params;
        std::uint64_t revision = 0; // changes with every new image, for caches of its pictures
    };

    // The model roles that give a page's revision and its id.
    static constexpr int RevisionRole = Qt::UserRole + 1;
    static constexpr int PageIdRole = Qt::UserRole + 2;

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
    void setPageImage(int index, SharedPageImage image);

    // The one way a new page with pixels enters the document (files, the command line, the
    // scanners): a fresh record by the neighbour rule, the page's resolution, then its image.
    // Returns the new page's index.
    int deliverPage(DecodedPage page, PagePlace where);
    // The record rule of new pages, for pages that are written without entering a document (the
    // command line): a fresh record that takes the coding fields of its neighbour when it has
    // one, and what a delivered page's own data adds to it.
    static PageParams NewRecord(const PageParams* neighbour);
    static void TakeDelivery(PageParams& params, const DecodedPage& page);

    // Moves the page at `from` so that it ends up at index `to`; the selection follows the page
    // that was selected. Indexes outside the document change nothing.
    void movePage(int from, int to);
    // Removes the page and its record. A selected other page stays selected; when the deleted
    // page was the selected one, the page now at its index is, or the new last page.
    void deletePage(int index);
    void clear();

    // Selecting an index outside the document, or the page already selected, changes nothing.
    void selectPage(int index);
    void deselect();
    std::optional<int> selectedIndex() const { return selected_; }
    // The selected page's image, or none when nothing is selected or the page holds no pixels.
    const PageImage* selectedImage() const;
    // Replaces the selected page's image, for example after an image operation.
    void setSelectedImage(PageImage image);

    const PageImage* pageImage(int index) const;
    // The shared image of a page, for work off the window thread; null outside the document.
    SharedPageImage sharedPageImage(int index) const;
    PageId pageId(int index) const;
    // The index of the page with this id, or none when it is not in the document.
    std::optional<int> indexOfPage(PageId id) const;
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

    Page newPage(const PageParams* neighbour);

    std::vector<Page> pages_;
    std::optional<int> selected_;
    std::uint64_t nextRevision_ = 1;
    PageId nextId_ = 1;
};

// Writes one image as a one-page PDF file with its own record, replacing `path` only when
// complete.
void SavePageToPdfFile(const QString& path, const PageImage& image, PageParams& params);

} // namespace folvane
