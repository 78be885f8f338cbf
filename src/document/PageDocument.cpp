/*
 * Keeps an ordered list of pages as a Qt list model, in step with an optional store that writes
 * pixels and a journal to disk. New pixels stay in memory, or as JPEG bytes, until the store
 * reports them written; after that the page lives in its file and is decoded on demand through a
 * small cache. Ids find a page again after it has moved, and revisions tell whether a cached
 * image, a finished write or a recognised text still fits it. An insertion or a move changes the
 * list between the model's begin and end calls, then queues its journal record, and the selection
 * follows last.
 */
#include "PageDocument.h"

#include "DocumentError.h"
#include "PageFile.h"
#include "PdfFile.h"
#include "imaging/JpegReader.h"
#include "pdf/PdfWriter.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <algorithm>

namespace folvane {
namespace {

// Decoded pages kept beside the ones still waiting for the disk: a page being shown, turned or
// saved, and its neighbours.
constexpr std::size_t kDecodedPages = 4;
// And at most this many pixel bytes of them (but always the newest): two colour letter pages at
// 300 dpi, or all four of 1-bit ones. The pages being loaded or scanned pass through here one
// after the other, and their memory counts against the window's.
constexpr std::size_t kDecodedBytes = std::size_t{56} << 20;

// The newest first; the oldest go while there are too many or they hold too much.
template <typename Cache> void TrimDecoded(Cache& decoded) {
    std::size_t bytes = 0;
    std::size_t kept = 0;
    for (; kept < decoded.size() && kept < kDecodedPages; ++kept) {
        const std::size_t page = decoded[kept].image ? decoded[kept].image->pixels().size() : 0;
        // Stops at the first page that does not fit, even if a smaller one behind it would: of 30,
        // 20 and 10 MiB the first two stay (50) and the third goes (60 is over 56).
        if (kept > 0 && bytes + page > kDecodedBytes) {
            break;
        }
        bytes += page;
    }
    decoded.erase(decoded.begin() + static_cast<std::ptrdiff_t>(kept), decoded.end());
}

// Quarter turns clockwise, 0 to 3. Three of them are done as one turn to the left, which gives the
// same image with one pass over the pixels; 0 gives a plain copy.
PageImage Turned(const PageImage& image, int turns) {
    if (turns == 3) {
        return RotateLeft(image);
    }
    PageImage turned = image;
    for (int i = 0; i < turns; ++i) {
        turned = RotateRight(turned);
    }
    return turned;
}

} // namespace

// The order of the tests matters: a path is given to a page before its file is written, so memory
// and JPEG bytes must be tried first. The path counts only when both are gone.
SharedPageImage PageSource::load() const {
    if (memory) {
        // Unturned pixels are shared, not copied; turned ones are a new image and the page's own
        // stay as they were.
        return turns == 0 ? memory : std::make_shared<const PageImage>(Turned(*memory, turns));
    }
    if (jpeg) {
        PageImage image = ReadJpeg(jpeg->data(), jpeg->size(), 300).image;
        return std::make_shared<const PageImage>(turns == 0 ? std::move(image)
                                                            : Turned(image, turns));
    }
    if (path.isEmpty()) {
        // A page without pixels gives an empty image, not null, so callers can use the result
        // without a check.
        return std::make_shared<const PageImage>();
    }
    return PageStore::LoadPage(path, turns);
}

// For callers content with a smaller image that still covers the box. Pixels already in memory
// come back at full size, so the result can be much larger than asked for.
SharedPageImage PageSource::loadToCover(std::int32_t width, std::int32_t height) const {
    if (memory || (!jpeg && path.isEmpty())) {
        return load();
    }
    // The box as the unturned image must cover it.
    if (turns % 2 != 0) {
        // A box of 200 x 300 for a page with one quarter turn needs an unturned image covering 300
        // x 200.
        std::swap(width, height);
    }
    if (!jpeg) {
        return PageStore::LoadPage(path, turns, CoverBox{width, height});
    }
    PageImage image = ReadJpegToCover(jpeg->data(), jpeg->size(), width, height);
    return std::make_shared<const PageImage>(turns == 0 ? std::move(image) : Turned(image, turns));
}

PageDocument::PageDocument(QObject* parent) : QAbstractListModel(parent) {}

// Only the coding fields come from the neighbour; the rest keep their defaults, as do all of them
// when there is no neighbour.
PageParams PageDocument::NewRecord(const PageParams* neighbour) {
    PageParams params;
    if (neighbour != nullptr) {
        params.takeCodingFieldsFrom(*neighbour);
    }
    return params;
}

void PageDocument::TakeDelivery(PageParams& params, const DecodedPage& page) {
    TakeDelivery(params, page.resolutionX, page.resolutionY);
}

// Sets the resolution alone, so coding fields already taken from a neighbour survive.
void PageDocument::TakeDelivery(PageParams& params, std::int32_t resolutionX,
                                std::int32_t resolutionY) {
    params.ResolutionX = resolutionX;
    params.ResolutionY = resolutionY;
}

PageDocument::~PageDocument() {
    if (store_) {
        store_->waitForWrites();
    }
}

// Moves the document to another store, or to none. The pages already here get new revisions and
// file names from the new store and are journalled there as insertions, in page order.
void PageDocument::attachStore(std::shared_ptr<PageStore> store) {
    if (store_) {
        // Otherwise late signals of the old store would still reach this document.
        disconnect(store_.get(), nullptr, this, nullptr);
    }
    store_ = std::move(store);
    if (!store_) {
        return;
    }
    // With this as the context object, a signal raised on another thread arrives as a posted event
    // and runs on the document's own thread, so the pages need no lock here.
    connect(
        store_.get(), &PageStore::pageStored, this,
        [this](quint64 id, quint64 revision, bool stored) { pageStored(id, revision, stored); });
    connect(store_.get(), &PageStore::failed, this, &PageDocument::storeFailed);
    for (int i = 0; i < count(); ++i) {
        Page& page = pages_[static_cast<std::size_t>(i)];
        // Kept aside because giving the page its pixels anew sets its turns to 0.
        const int turns = page.turns;
        if (!page.memory && page.jpeg) {
            // The pointer is passed by value, so the bytes outlive the clearing of page.jpeg
            // inside newPixels; the same holds for page.memory below.
            setJpegPixels(page, page.jpeg, page.width, page.height);
        } else {
            setPixels(page, page.memory);
        }
        page.turns = turns;
        journal(JournalRecord::Op::Insert, &page, i);
    }
}

void PageDocument::waitForStoredWrites() {
    if (store_) {
        store_->waitForWrites();
        // The writes are done, but their pageStored notices may still be waiting as posted events.
        // Delivering them now means the pages are marked as stored when this returns, without
        // running the event loop.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

PageDocument::Page PageDocument::newPage(const PageParams* neighbour) {
    Page page;
    page.id = nextId_++;
    // An empty image rather than null, so that a page without pixels is shown from memory and no
    // load is tried.
    page.memory = std::make_shared<const PageImage>();
    page.params = NewRecord(neighbour);
    return page;
}

// Sends one change to the store by one of three ways: together with the pixels it needs written,
// into the open batch, or on its own. Without a store nothing is recorded. An Insert must come
// with its page.
void PageDocument::journal(JournalRecord::Op op, const Page* page, int index, int to) {
    if (!store_) {
        return;
    }
    JournalRecord record;
    record.op = op;
    record.index = index;
    record.to = to;
    if (page != nullptr) {
        record.page = *page; // the description, without the pixels
    }
    // A page whose file was adopted is stored already, and one without pixels has no file name;
    // both go as plain records.
    const bool writesPixels = page != nullptr && !page->stored && !page->file.empty() &&
                              (op == JournalRecord::Op::Insert || op == JournalRecord::Op::Image);
    if (writesPixels) {
        // The pixels' revision is sent, not the page's: a turn made during the write changes only
        // the latter, and pageStored can still match the finished write.
        store_->writePage(std::move(record), page->memory, page->pixelsRevision, page->jpeg);
    } else if (batch_) {
        batch_->push_back(std::move(record));
    } else {
        store_->record(std::move(record));
    }
    // A restored page can arrive with its text. The nested call has another op, so it goes no
    // deeper.
    if (op == JournalRecord::Op::Insert && page->text) {
        journal(JournalRecord::Op::Text, page); // queued after the page data it belongs to
    }
}

void PageDocument::setPixels(Page& page, SharedPageImage image) {
    if (!image) {
        image = std::make_shared<const PageImage>();
    }
    // Must come before the pixels are assigned, since it clears both memory and JPEG bytes. The
    // image is held by the parameter meanwhile, even if it was the page's own.
    newPixels(page, image->width(), image->height(), image->layout());
    page.memory = std::move(image);
}

// Nothing is decoded here, so the caller gives the size and the layout is taken as 24-bit colour.
void PageDocument::setJpegPixels(Page& page, std::shared_ptr<const ByteBuffer> jpeg,
                                 std::int32_t width, std::int32_t height) {
    newPixels(page, width, height, PixelLayout::Bgr24);
    page.memory.reset(); // decoded from the file's bytes whenever they are wanted
    page.jpeg = std::move(jpeg);
}

// Resets what depended on the old pixels and names a file for the new ones. If the store is
// missing or unusable, or the size is zero, the file stays empty and the page is never written.
void PageDocument::newPixels(Page& page, std::int32_t width, std::int32_t height,
                             PixelLayout layout) {
    // Both revisions start equal. Suppose they are 7: a turn makes the page's 8 and leaves the
    // pixels' at 7, so decoded images are out of date while a write under way still counts.
    page.revision = nextRevision_++;
    page.pixelsRevision = page.revision;
    page.width = width;
    page.height = height;
    page.layout = layout;
    page.turns = 0;
    page.text.reset();
    page.memory.reset();
    page.jpeg.reset();
    page.stored = false;
    page.file.clear();
    page.path.clear();
    if (store_ && page.hasPixels() && store_->usable()) {
        page.file = store_->newPageFile(page.id, page.revision);
        page.path = store_->pagePath(page.file);
    }
}

// The index must lie from 0 to count(). The selection is left alone here, so each caller corrects
// it afterwards.
int PageDocument::insertNewPage(int index, Page page) {
    beginInsertRows(QModelIndex(), index, index);
    pages_.insert(pages_.begin() + index, std::move(page));
    endInsertRows();
    changed();
    // Taken from the list again, because the page was moved into it and the parameter is now
    // empty.
    journal(JournalRecord::Op::Insert, &pages_[static_cast<std::size_t>(index)], index);
    return index;
}

int PageDocument::appendPage() {
    const int index =
        insertNewPage(count(), newPage(pages_.empty() ? nullptr : &pages_.back().params));
    setSelection(index);
    return index;
}

int PageDocument::insertPage(int index) {
    if (index < 0 || index > count()) {
        throw DocumentError("cannot insert a page at position " + std::to_string(index));
    }
    // The coding fields come from the page that will be pushed back by the new one, or from the
    // last page when inserting at the end.
    const PageParams* neighbour = contains(index)  ? &pages_[static_cast<std::size_t>(index)].params
                                  : pages_.empty() ? nullptr
                                                   : &pages_.back().params;
    insertNewPage(index, newPage(neighbour));
    // Keeps the same page selected: with page 2 selected, an insertion at 2 or before makes it 3.
    if (selected_ && *selected_ >= index) {
        setSelection(*selected_ + 1);
    }
    return index;
}

void PageDocument::setPageImage(int index, PageImage image) {
    setPageImage(index, std::make_shared<const PageImage>(std::move(image)));
}

void PageDocument::setPageImage(int index, SharedPageImage image) {
    if (!contains(index)) {
        throw DocumentError("there is no page " + std::to_string(index));
    }
    Page& page = pages_[static_cast<std::size_t>(index)];
    // Copied first, because setPixels clears the name.
    const std::string oldFile = page.file;
    setPixels(page, std::move(image));
    changed();
    journal(JournalRecord::Op::Image, &page);
    if (store_) {
        // Asked for only after the Image record is queued, so the journal has the new file before
        // the old one goes.
        store_->removeFileLater(oldFile);
    }
    pageChanged(index);
}

int PageDocument::deliverPage(DecodedPage page, PagePlace where) {
    // Anywhere but the end means in front of the selected page, or the end when none is selected.
    const int index = where == PagePlace::End ? count() : selectedIndex().value_or(count());
    Page fresh = newDeliveredPage(index);
    TakeDelivery(fresh.params, page);
    if (page.undecoded()) {
        setJpegPixels(fresh, std::move(page.jpeg), page.undecodedWidth, page.undecodedHeight);
    } else {
        setPixels(fresh, std::make_shared<const PageImage>(std::move(page.image)));
        // After setPixels, which would clear it.
        fresh.jpeg = std::move(page.jpeg);
    }
    return insertDelivered(std::move(fresh), where, index);
}

int PageDocument::deliverPage(const std::shared_ptr<const DecodedPage>& page, PagePlace where) {
    const int index = where == PagePlace::End ? count() : selectedIndex().value_or(count());
    Page fresh = newDeliveredPage(index);
    TakeDelivery(fresh.params, *page);
    if (page->undecoded()) {
        setJpegPixels(fresh, page->jpeg, page->undecodedWidth, page->undecodedHeight);
    } else {
        // Points at the image inside the delivered page but shares ownership of the whole of it,
        // so the pixels are not copied and live as long as anyone holds this pointer.
        setPixels(fresh, SharedPageImage(page, &page->image));
        fresh.jpeg = page->jpeg;
    }
    return insertDelivered(std::move(fresh), where, index);
}

PageDocument::Page PageDocument::newDeliveredPage(int index) {
    const PageParams* neighbour = contains(index)  ? &pages_[static_cast<std::size_t>(index)].params
                                  : pages_.empty() ? nullptr
                                                   : &pages_.back().params;
    return newPage(neighbour);
}

int PageDocument::insertDelivered(Page fresh, PagePlace where, int index) {
    // One change, so that the journal never holds the page without its pixels.
    insertNewPage(index, std::move(fresh));
    Page& inserted = pages_[static_cast<std::size_t>(index)];
    if (store_ && inserted.jpeg && inserted.memory && !inserted.stored) {
        // The page's own JPEG bytes, a fraction of its pixels, stand for it until its file is on
        // disk; the pixels wait among the decoded pages, which are few.
        keepDecoded(inserted, std::move(inserted.memory));
    }
    if (where == PagePlace::End) {
        setSelection(index);
    } else if (selected_ && *selected_ >= index) {
        // The selection moves on with its page, so deliveries in a row keep their order: with 3
        // selected the first lands at 3, the next at 4, both in front of the selected page.
        setSelection(*selected_ + 1);
    }
    return index;
}

// Appends pages of an earlier session. A file the store can adopt is taken over without decoding;
// otherwise its pixels are read into memory and written anew. A page that cannot be read is left
// out and its message returned.
QStringList PageDocument::restorePages(const std::vector<RecoveredPage>& recovered) {
    QStringList problems;
    for (const RecoveredPage& source : recovered) {
        Page page = newPage(nullptr);
        // The assignment below overwrites the id with one from the other session, which could
        // clash with an id of this run.
        const PageId id = page.id;
        static_cast<PageDescription&>(page) = source;
        page.id = id;
        page.file.clear(); // a file of the other session until adopted
        page.revision = nextRevision_++;
        page.pixelsRevision = page.revision;
        if (!source.path.isEmpty() && store_ && store_->usable()) {
            page.file = store_->adoptFile(source.path, page.id, page.revision);
        }
        if (!page.file.empty()) {
            page.path = store_->pagePath(page.file);
            page.stored = true;
            // The empty image from newPage would otherwise be taken for the page's pixels and hide
            // the file.
            page.memory.reset();
        } else if (!source.path.isEmpty()) {
            try {
                // Read without its turns, as page.memory holds unturned pixels. The turns and text
                // are put back afterwards because setPixels clears them.
                setPixels(page, PageStore::LoadPage(source.path, 0));
            } catch (const std::exception& error) {
                problems << QString::fromStdString(error.what());
                continue;
            }
            page.turns = source.turns;
            page.text = source.text;
        }
        insertNewPage(count(), std::move(page));
    }
    return problems;
}

std::size_t PageDocument::storeBacklogBytes() const {
    return store_ ? store_->pendingBytes() : 0;
}

void PageDocument::pageStored(PageId id, std::uint64_t revision, bool stored) {
    // Said once the page's state is up to date, whatever became of it.
    const auto progressed = qScopeGuard([this] { emit storeProgressed(); });
    const std::optional<int> index = indexOfPage(id);
    // The page was deleted while its file was being written.
    if (!index) {
        return;
    }
    Page& page = pages_[static_cast<std::size_t>(*index)];
    if (page.pixelsRevision != revision || !stored) {
        return; // newer pixels are on their way, or these stay in memory as the only copy
    }
    page.stored = true;
    // Cached images are already turned, but page.memory is not, so a turned page must not go into
    // the cache from here.
    if (page.turns == 0 && page.memory) {
        // Just written, so likely to be looked at again soon.
        keepDecoded(page, page.memory);
    }
    // From here on the file is the page's source, and the memory can be given back.
    page.memory.reset();
    page.jpeg.reset();
}

// Gives the page's image as turned now, decoding only if neither the page nor the cache has it.
// Throws when the stored file cannot be read.
SharedPageImage PageDocument::resolve(const Page& page) const {
    if (page.memory && page.turns == 0) {
        return page.memory;
    }
    for (auto it = decoded_.begin(); it != decoded_.end(); ++it) {
        // A turn or new pixels change the revision, so an older image of the same page is not
        // found and drops out in time.
        if (it->id == page.id && it->revision == page.revision) {
            // Moves the hit to the front and keeps the order of the others, so the page unused for
            // longest is trimmed first.
            std::rotate(decoded_.begin(), it, it + 1);
            return decoded_.front().image;
        }
    }
    SharedPageImage image = page.source().load();
    keepDecoded(page, image);
    return image;
}

void PageDocument::keepDecoded(const Page& page, SharedPageImage image) const {
    decoded_.insert(decoded_.begin(), Decoded{page.id, page.revision, std::move(image)});
    TrimDecoded(decoded_);
}

// The target is the index the page has after the move. Indices outside the document, or equal
// ones, do nothing.
void PageDocument::movePage(int from, int to) {
    if (!contains(from) || !contains(to) || from == to) {
        return;
    }
    // The selection follows the page, not the position, so its id is noted before the indices
    // shift.
    const std::optional<PageId> selectedId =
        selected_ ? std::optional<PageId>(pageId(*selected_)) : std::nullopt;
    // Qt's move takes the row in front of which the page lands, counted before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    Page page = std::move(pages_[static_cast<std::size_t>(from)]);
    pages_.erase(pages_.begin() + from);
    pages_.insert(pages_.begin() + to, std::move(page));
    endMoveRows();
    changed();
    journal(JournalRecord::Op::Move, nullptr, from, to);
    if (selectedId) {
        setSelection(indexOfPage(*selectedId));
    }
}

// Each entry names the present index of the page that goes to that place. The order is checked in
// full before anything moves, so a bad one leaves the document as it was.
void PageDocument::arrangePages(const std::vector<int>& order) {
    std::vector<bool> seen(pages_.size(), false);
    if (order.size() != pages_.size()) {
        throw DocumentError("the new order names " + std::to_string(order.size()) +
                            " pages, the document has " + std::to_string(count()));
    }
    // Each move shifts the indices, so the pages are followed by id.
    std::vector<PageId> ids;
    ids.reserve(order.size());
    for (const int index : order) {
        if (!contains(index) || seen[static_cast<std::size_t>(index)]) {
            throw DocumentError("the new order names page " + std::to_string(index) +
                                " twice or outside the document");
        }
        seen[static_cast<std::size_t>(index)] = true;
        ids.push_back(pageId(index));
    }
    // While this is set, the moves collect their records here instead of sending them one by one.
    batch_.emplace();
    // Runs on leaving, also by an exception, so the moves already made reach the journal as one
    // list.
    const auto written = qScopeGuard([this] {
        std::vector<JournalRecord> records = std::move(*batch_);
        batch_.reset();
        if (store_) {
            store_->record(std::move(records));
        }
    });
    // Places before this one are final. For pages A B C and the order 2, 0, 1, C moves to the
    // front; A and B then stand right and their moves do nothing.
    for (int to = 0; to < count(); ++to) {
        movePage(*indexOfPage(ids[static_cast<std::size_t>(to)]), to);
    }
}

// For fronts in order followed by the backs in reverse, as when a stack is turned over and scanned
// again. Five pages give 0, 4, 1, 3, 2; with an odd count the last front has no back.
std::vector<int> PageDocument::InterleavedOrder(int count) {
    std::vector<int> order;
    const int backs = std::max(0, count) / 2;
    const int fronts = std::max(0, count) - backs;
    for (int front = 0; front < fronts; ++front) {
        order.push_back(front);
        if (front < backs) {
            order.push_back(count - 1 - front);
        }
    }
    return order;
}

std::vector<int> PageDocument::ReversedOrder(int count) {
    std::vector<int> order;
    for (int index = count - 1; index >= 0; --index) {
        order.push_back(index);
    }
    return order;
}

void PageDocument::deletePage(int index) {
    if (!contains(index)) {
        return;
    }
    // A reference into the list, so the journal and the file's removal must come before the erase.
    const Page& gone = pages_[static_cast<std::size_t>(index)];
    if (count() == 1) {
        if (store_) {
            store_->endSession(); // nothing in it is needed any more
        }
    } else {
        journal(JournalRecord::Op::Delete, &gone);
        if (store_) {
            store_->removeFileLater(gone.file);
        }
    }
    beginRemoveRows(QModelIndex(), index, index);
    pages_.erase(pages_.begin() + index);
    endRemoveRows();
    changed();
    if (pages_.empty()) {
        setSelection(std::nullopt);
    } else if (selected_ && *selected_ > index) {
        setSelection(*selected_ - 1);
    } else if (selected_ && *selected_ == index) {
        selected_.reset(); // the page at this index is a different one now
        // Without the reset above, deleting the middle of three pages would set 1 over 1 and send
        // no signal. Deleting the last one selects the new last page.
        setSelection(std::min(index, count() - 1));
    }
}

void PageDocument::clear() {
    beginResetModel();
    pages_.clear();
    decoded_.clear();
    endResetModel();
    if (store_) {
        store_->endSession();
    }
    unsaved_ = false;
    setSelection(std::nullopt);
}

void PageDocument::selectPage(int index) {
    if (contains(index)) {
        setSelection(index);
    }
}

void PageDocument::deselect() {
    setSelection(std::nullopt);
}

// Emits only on a real change. The index is not checked, so callers pass one that exists.
void PageDocument::setSelection(std::optional<int> index) {
    if (selected_ == index) {
        return;
    }
    selected_ = index;
    emit selectionChanged(index);
}

// Null also for a page without pixels, where pageImage gives an empty image.
const PageImage* PageDocument::selectedImage() const {
    if (!selected_) {
        return nullptr;
    }
    const Page& page = pages_[static_cast<std::size_t>(*selected_)];
    if (page.width == 0 || page.height == 0) {
        return nullptr;
    }
    return pageImage(*selected_);
}

void PageDocument::setSelectedImage(PageImage image) {
    if (selected_) {
        setPageImage(*selected_, std::move(image));
    }
}

// The pointer is borrowed: asking for other pages can push this image out of the cache and free
// it. Use sharedPageImage to hold it longer.
const PageImage* PageDocument::pageImage(int index) const {
    return sharedPageImage(index).get(); // kept alive by the decoded pages or the page itself
}

SharedPageImage PageDocument::sharedPageImage(int index) const {
    if (!contains(index)) {
        return nullptr;
    }
    try {
        return resolve(pages_[static_cast<std::size_t>(index)]);
    } catch (const std::exception&) {
        return nullptr; // a stored file that cannot be read back any more
    }
}

// Describes where the pixels come from without decoding them, so the costly load can happen later
// or on another thread.
PageSource PageDocument::pageSource(int index) const {
    if (!contains(index)) {
        return {};
    }
    const Page& page = pages_[static_cast<std::size_t>(index)];
    for (const Decoded& decoded : decoded_) {
        if (decoded.id == page.id && decoded.revision == page.revision) {
            // The cached image is turned already, so the source must not turn it again.
            return PageSource{decoded.image, {}, 0};
        }
    }
    return page.source();
}

bool PageDocument::isOneBit(int index) const {
    return contains(index) && pages_[static_cast<std::size_t>(index)].layout == PixelLayout::OneBit;
}

std::shared_ptr<const PageText> PageDocument::pageText(int index) const {
    return contains(index) ? pages_[static_cast<std::size_t>(index)].text : nullptr;
}

std::uint64_t PageDocument::pageRevision(int index) const {
    return contains(index) ? pages_[static_cast<std::size_t>(index)].revision : 0;
}

// Takes a text recognised earlier, if the page is still as it was then. The caller passes the
// revision it read when it started; false means the text was dropped.
bool PageDocument::setPageText(PageId id, std::uint64_t revision,
                               std::shared_ptr<const PageText> text) {
    const std::optional<int> index = indexOfPage(id);
    if (!index || !text) {
        return false;
    }
    Page& page = pages_[static_cast<std::size_t>(*index)];
    // The page's revision, not the pixels', because a turn alone makes the boxes wrong.
    if (page.revision != revision || !page.hasPixels()) {
        return false; // recognised on pixels or a turn the page no longer has
    }
    page.text = std::move(text);
    journal(JournalRecord::Op::Text, &page);
    const QModelIndex changed = createIndex(*index, 0);
    emit dataChanged(changed, changed, {HasTextRole});
    return true;
}

PageId PageDocument::pageId(int index) const {
    return contains(index) ? pages_[static_cast<std::size_t>(index)].id : 0;
}

std::optional<int> PageDocument::indexOfPage(PageId id) const {
    for (int i = 0; i < count(); ++i) {
        if (pages_[static_cast<std::size_t>(i)].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

// Points into the page list, so an insertion, deletion or move can leave it invalid or on another
// page; fetch it again afterwards.
PageParams* PageDocument::pageParams(int index) {
    return contains(index) ? &pages_[static_cast<std::size_t>(index)].params : nullptr;
}

const PageParams* PageDocument::pageParams(int index) const {
    return contains(index) ? &pages_[static_cast<std::size_t>(index)].params : nullptr;
}

std::int32_t PageDocument::imageWidth(int index) const {
    if (!contains(index)) {
        return 0;
    }
    const Page& page = pages_[static_cast<std::size_t>(index)];
    // The stored size is that of the unturned pixels: 2480 x 3508 with one quarter turn is 3508
    // wide.
    return page.turns % 2 == 0 ? page.width : page.height;
}

std::int32_t PageDocument::imageHeight(int index) const {
    if (!contains(index)) {
        return 0;
    }
    const Page& page = pages_[static_cast<std::size_t>(index)];
    return page.turns % 2 == 0 ? page.height : page.width;
}

template <typename Turn> void PageDocument::turnSelected(Turn turn) {
    if (!selected_) {
        return;
    }
    Page& page = pages_[static_cast<std::size_t>(*selected_)];
    if (page.width == 0 || page.height == 0) {
        return;
    }
    // Nothing is turned here: the pixels stay as they are (in memory or on disk), the journal
    // records the turn, and whoever needs the turned image (a thumbnail worker, a save) turns it.
    page.turns = (page.turns + turn) % 4;
    page.text.reset(); // its boxes stood on the page as it was turned before
    page.revision = nextRevision_++;
    changed();
    journal(JournalRecord::Op::Turn, &page);
    pageChanged(*selected_);
}

void PageDocument::rotateSelectedLeft() {
    turnSelected(3);
}

void PageDocument::rotateSelectedRight() {
    turnSelected(1);
}

void PageDocument::pageChanged(int index) {
    const QModelIndex changed = createIndex(index, 0);
    emit dataChanged(changed, changed);
}

void PageDocument::savePdfToStream(OutputStream& out, bool& abort) {
    abort = false;
    if (pages_.empty()) {
        return;
    }
    auto state = PDFBeginDocument();
    for (Page& page : pages_) {
        EncoderContext context{{}, abort};
        // Holds the pixels while they are coded. Unlike sharedPageImage, this throws when a page
        // cannot be read, so a save fails instead of leaving the page out.
        const SharedPageImage image = resolve(page);
        PDFAddPage(*state, image->view(), page.params, context);
        if (abort) {
            break;
        }
    }
    // Settings of the document as a whole come from the first page's record.
    PDFEndDocument(std::move(state), out, pages_.front().params);
}

void PageDocument::savePdfToFile(const QString& path) {
    if (pages_.empty()) {
        // Checked before the file is opened, since savePdfToStream would write nothing and return
        // quietly.
        throw DocumentError("the document has no pages to save");
    }
    bool abort = false;
    WriteFileAtomically(path, [&](OutputStream& out) { savePdfToStream(out, abort); });
    // Reached only when the write did not throw, so a failed save leaves the document marked as it
    // was.
    markSaved();
}

int PageDocument::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant PageDocument::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !contains(index.row())) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // Users count from 1: row 0 shows as 1.
        return QString::number(index.row() + 1);
    }
    if (role == RevisionRole) {
        return QVariant::fromValue(pages_[static_cast<std::size_t>(index.row())].revision);
    }
    if (role == PageIdRole) {
        return QVariant::fromValue(pages_[static_cast<std::size_t>(index.row())].id);
    }
    if (role == HasTextRole) {
        return pages_[static_cast<std::size_t>(index.row())].text != nullptr;
    }
    return {};
}

void SavePageToPdfFile(const QString& path, const PageImage& image, PageParams& params) {
    // Refused before the target is touched.
    if (image.isEmpty()) {
        throw DocumentError("there is no page image to save");
    }
    WriteFileAtomically(path, [&](OutputStream& out) {
        bool abort = false;
        EncoderContext context{{}, abort};
        PDFWriteImage(out, image.view(), params, context);
    });
}

} // namespace folvane
