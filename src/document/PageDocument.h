#pragma once

#include "PageDescription.h"
#include "PageStore.h"
#include "imaging/BmpReader.h"
#include "imaging/PageImage.h"
#include "pdf/OutputStream.h"
#include "pdf/PageParams.h"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace folvane {

// A page image once it is in the document (SharedPageImage, declared with the store): never
// changed again, shared by the document, its snapshots, caches and workers. A new image replaces
// it as a whole.

// Where a page's pixels are, as a value that any thread may load them from: in memory, or in a
// stored page file with the quarter turns to apply to it.
struct PageSource {
    SharedPageImage memory; // the pixels before the turns, while they are in memory
    QString path;           // the stored pixels, when they are on disk
    int turns = 0;          // quarter turns clockwise
    // The JPEG file the pixels decode from, standing for them until they are on disk.
    std::shared_ptr<const ByteBuffer> jpeg = nullptr;
    // The page's image; PageFileError when the stored file cannot be read.
    SharedPageImage load() const;
    // The same, or a smaller image that still covers `width` x `height` once fitted into them
    // (for a thumbnail): a JPEG standing for the pixels is decoded only that large.
    SharedPageImage loadToCover(std::int32_t width, std::int32_t height) const;
};

// A page of an earlier session to put back, as its journal described it, with the path of its
// stored pixels in that session's folder (empty for a page without pixels).
struct RecoveredPage : PageDescription {
    QString path;
    PageSource source() const { return {nullptr, path, turns}; }
};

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
    // A page as the journal describes it, and where its pixels are meanwhile.
    struct Page : PageDescription {
        std::uint64_t revision = 0; // changes with every new image or turn, for caches
        // The pixels the page was given, before its turns: in memory (always without a store,
        // and with one until they are safely on disk) and, with a store, in the stored `file`.
        SharedPageImage memory; // never null without a store: an empty page holds an empty image
        QString path;           // of `file`
        bool stored = false;    // the file is on disk, so the memory may go
        std::uint64_t pixelsRevision = 0;
        // The JPEG file the pixels were decoded from, which the store keeps in their place; with
        // a store it stands for them (`memory` let go) until the file is on disk.
        std::shared_ptr<const ByteBuffer> jpeg;

        PageSource source() const { return {memory, path, turns, jpeg}; }
    };

    // The model roles that give a page's revision and its id.
    static constexpr int RevisionRole = Qt::UserRole + 1;
    static constexpr int PageIdRole = Qt::UserRole + 2;
    // Whether the page's text has been recognised (for its pixels as turned now).
    static constexpr int HasTextRole = Qt::UserRole + 3;

    explicit PageDocument(QObject* parent = nullptr);
    ~PageDocument() override;

    // Keeps the pages in `store` from now on: every page already here and every later change is
    // written there, and decoded pages beyond a few are let go of and read back when needed.
    void attachStore(std::shared_ptr<PageStore> store);
    PageStore* store() const { return store_.get(); }
    // Blocks until the store has written everything, then takes in its answers. For tests and
    // tools; the window never waits.
    void waitForStoredWrites();
    // Whether there are pages that were changed since the last save (or since they came).
    bool hasUnsavedPages() const { return !pages_.empty() && unsaved_; }
    void markSaved() { unsaved_ = false; }
    // Puts the pages of an earlier session back at the end, in their order, with their turns and
    // records. With a store, their files become this session's (no pixels are copied). Returns
    // a message for each page that could not be read.
    QStringList restorePages(const std::vector<RecoveredPage>& pages);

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
    // The same for a page whose pixels are shared with whoever made them (a scanner's page as it
    // read it): the document holds them as they are, without a copy.
    int deliverPage(const std::shared_ptr<const DecodedPage>& page, PagePlace where);
    // The record rule of new pages, for pages that are written without entering a document (the
    // command line): a fresh record that takes the coding fields of its neighbour when it has
    // one, and what a delivered page's own data adds to it.
    static PageParams NewRecord(const PageParams* neighbour);
    static void TakeDelivery(PageParams& params, const DecodedPage& page);
    static void TakeDelivery(PageParams& params, std::int32_t resolutionX,
                             std::int32_t resolutionY);

    // Moves the page at `from` so that it ends up at index `to`; the selection follows the page
    // that was selected. Indexes outside the document change nothing.
    void movePage(int from, int to);
    // Puts the pages in a new order, by moves: the page now at `order[i]` ends up at index i.
    // The journal takes the moves in one write, so a crash keeps the old order or the new one.
    // An order that is not one of the document's indexes each once is refused with
    // DocumentError.
    void arrangePages(const std::vector<int>& order);
    // Orders for arrangePages. Duplex scanned by hand: the fronts first, then the stack turned
    // over, so the backs come last to first; merged, front, back, front, back. With an odd
    // count the extra page is taken for a front without a back.
    static std::vector<int> InterleavedOrder(int count);
    static std::vector<int> ReversedOrder(int count);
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

    // The image of a page; with a store it may be read back from disk. The pointer stays good
    // while the page is unchanged and until a few other pages have been read. None outside the
    // document, or when a stored page can no longer be read.
    const PageImage* pageImage(int index) const;
    // The shared image of a page, read back when needed; null as for pageImage.
    SharedPageImage sharedPageImage(int index) const;
    // Where a page's pixels are, for reading them on another thread; empty outside.
    PageSource pageSource(int index) const;
    bool isOneBit(int index) const;
    PageId pageId(int index) const;
    // Changes with every new image or turn of the page; 0 outside the document.
    std::uint64_t pageRevision(int index) const;
    // The text recognised on the page as it stands, or null while there is none.
    std::shared_ptr<const PageText> pageText(int index) const;
    // Keeps the text recognised on revision `revision` of a page, and journals it. Refused
    // (false) when the page is gone or has changed since: that text would not fit it.
    bool setPageText(PageId id, std::uint64_t revision, std::shared_ptr<const PageText> text);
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

    // Bytes of page images handed to the store and not yet written: a source that delivers
    // pages faster than they are written waits while this is large, so memory stays bounded.
    std::size_t storeBacklogBytes() const;

signals:
    void selectionChanged(std::optional<int> index);
    // The store has written (or failed to write) a page: its backlog is smaller.
    void storeProgressed();
    // The store could not keep a page on disk; the page stays in memory. Said once.
    void storeFailed(const QString& message);

private:
    bool contains(int index) const { return index >= 0 && index < count(); }
    void setSelection(std::optional<int> index);
    void pageChanged(int index);
    template <typename Turn> void turnSelected(Turn turn);

    Page newPage(const PageParams* neighbour);
    int insertNewPage(int index, Page page);
    void setPixels(Page& page, SharedPageImage image);
    // A delivered page's record, by the neighbour rule for a page going in at `index`.
    Page newDeliveredPage(int index);
    // The rest of a delivery once the new page's pixels are in its record.
    int insertDelivered(Page fresh, PagePlace where, int index);
    // The page's pixels are those `jpeg` decodes to, of this size, not decoded yet.
    void setJpegPixels(Page& page, std::shared_ptr<const ByteBuffer> jpeg, std::int32_t width,
                       std::int32_t height);
    // New pixels of this size for the page: a new revision, no turns, no text, and a new file.
    void newPixels(Page& page, std::int32_t width, std::int32_t height, PixelLayout layout);
    SharedPageImage resolve(const Page& page) const;
    void pageStored(PageId id, std::uint64_t revision, bool stored);
    void journal(JournalRecord::Op op, const Page* page, int index = 0, int to = 0);
    void changed() { unsaved_ = true; }

    std::vector<Page> pages_;
    std::shared_ptr<PageStore> store_;
    // Records of changes that are written to the journal together, while they are being made.
    std::optional<std::vector<JournalRecord>> batch_;
    // The last few pages read back or turned, newest first.
    struct Decoded {
        PageId id;
        std::uint64_t revision;
        SharedPageImage image;
    };
    mutable std::vector<Decoded> decoded_;
    // Puts the page's image first among the decoded pages, letting the oldest go beyond a few.
    void keepDecoded(const Page& page, SharedPageImage image) const;
    bool unsaved_ = false;
    std::optional<int> selected_;
    std::uint64_t nextRevision_ = 1;
    PageId nextId_ = 1;
};

// Writes one image as a one-page PDF file with its own record, replacing `path` only when
// complete.
void SavePageToPdfFile(const QString& path, const PageImage& image, PageParams& params);

} // namespace folvane
