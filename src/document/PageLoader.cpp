#include "PageLoader.h"

#include "imagefiles/ImageFileReader.h"

#include <QMetaObject>
#include <algorithm>

namespace folvane {

namespace {

// Every read allocates and lets go of buffers as large as its page, and the system maps and
// unmaps those under one lock of the whole address space. The window thread waits for that lock
// too, whenever it allocates or Qt's painting starts a helper thread: with the whole pool
// reading, the window stalls for tens of milliseconds. Half the pool (at least two) keeps those
// waits short and still reads faster than the window shows the pages.
std::size_t ReadsAtOnce(const WorkerPool& pool) {
    return static_cast<std::size_t>(std::max(2, pool.threadCount() / 2));
}

// Pages are read faster than the store writes them; no more is read while the pages waiting for
// the store hold this much, so that loading any number of pages takes bounded memory.
constexpr std::size_t kStoreBacklogBytes = std::size_t{64} << 20;

// The pixels read ahead of the page being delivered, those of the reads still running counted as
// large as the largest page yet: a few colour pages, or many 1-bit ones. Reading pages the store
// packs from their pixels on more workers than this allows is no faster, since the store takes
// them in no faster, and holds far more memory. Pages left in their JPEG files hold only the
// files' bytes, so many more of them are read at once.
constexpr std::size_t kReadAheadBytes = std::size_t{64} << 20;

// What a page read and not yet delivered holds: its pixels, or the JPEG file standing for them.
std::size_t HeldBytes(const DecodedPage& page) {
    return page.undecoded() ? page.jpeg->size() : page.image.pixels().size();
}

// A page whose rows lie in its file as they are (a plain colour PPM or TIFF page) read alone,
// the rows straight into the image, so that the file's bytes are not held beside it; none when
// the file is otherwise or that fails, and the file is then read whole, which says what is wrong.
std::optional<DecodedPage> ReadRowsInPlace(const QString& path, const ImageOutline& outline) {
    if (outline.pageList.size() != 1 || !outline.pageList[0].rowsInFile) {
        return std::nullopt;
    }
    try {
        return ReadImageFilePage(path, {}, outline, 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

PageLoader::PageLoader(PageDocument& document, WorkerPool& pool, QObject* parent)
    : QObject(parent), document_(document), pool_(pool), readsAtOnce_(ReadsAtOnce(pool)),
      readAhead_(readsAtOnce_) {
    connect(&document_, &PageDocument::storeProgressed, this, [this] { startReads(); });
}

PageLoader::~PageLoader() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    readsDone_.wait(lock, [this] { return readsInFlight_ == 0; });
}

void PageLoader::load(const QStringList& paths, PagePlace where, PageDelivered delivered,
                      LoadDone done) {
    if (paths.isEmpty()) {
        if (done) {
            done({});
        }
        return;
    }
    auto failures = std::make_shared<QStringList>();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        File file;
        file.path = paths[i];
        file.where = where;
        file.read = std::make_shared<std::optional<Read>>();
        file.onPage = delivered;
        file.failures = failures;
        if (i + 1 == paths.size()) {
            file.onDone = done;
        }
        files_.push_back(std::move(file));
    }
    startReads();
}

void PageLoader::startReads() {
    std::size_t ahead = 0;     // files started behind the front one
    std::size_t heldBytes = 0; // pixels read and not yet delivered
    for (std::size_t i = 0; i < files_.size(); ++i) {
        File& file = files_[i];
        if (file.started) {
            ahead += i > 0 ? 1 : 0;
            const std::lock_guard lock(mutex_);
            if (file.read->has_value()) {
                const std::vector<DecodedPage>& pages = (*file.read)->pages;
                for (std::size_t p = file.delivered; p < pages.size(); ++p) {
                    const std::size_t bytes = HeldBytes(pages[p]);
                    heldBytes += bytes;
                    largestPageBytes_ = std::max(largestPageBytes_, bytes);
                }
            }
            continue;
        }
        const std::size_t expected = heldBytes + (readsRunning_ + 1) * largestPageBytes_;
        if (readsRunning_ >= readsAtOnce_ || ahead >= readAhead_ ||
            (readsRunning_ > 0 && expected > kReadAheadBytes) ||
            document_.storeBacklogBytes() > kStoreBacklogBytes) {
            break;
        }
        ahead += i > 0 ? 1 : 0;
        file.started = true;
        ++readsRunning_;
        {
            const std::lock_guard lock(mutex_);
            ++readsInFlight_;
        }
        pool_.submit([this, path = file.path, page = file.page, outline = file.outline,
                      result = file.read] {
            Read read;
            bool skip = false;
            {
                const std::lock_guard lock(mutex_);
                skip = closing_;
            }
            try {
                if (skip) {
                } else if (page) {
                    read.pages.push_back(ReadImageFilePage(path, {}, *outline, *page));
                } else if (auto pages = std::make_shared<ImageOutline>(OutlineImageFile(path));
                           pages->pageList.size() > 1) {
                    read.outline = pages;
                    read.pages.push_back(ReadImageFilePage(path, {}, *pages, 0));
                } else if (std::optional<DecodedPage> inPlace = ReadRowsInPlace(path, *pages)) {
                    read.pages.push_back(std::move(*inPlace));
                } else {
                    // A JPEG page is stored in its file's own bytes, a fraction of its pixels,
                    // and decoded only when its pixels are wanted.
                    ImageReadOptions options;
                    options.keepJpegBytes = true;
                    options.leaveJpegUndecoded = true;
                    read.pages = ReadImageFile(path, options);
                }
            } catch (const std::exception& error) {
                read.failure = QString::fromStdString(error.what());
            }
            {
                const std::lock_guard lock(mutex_);
                *result = std::move(read);
                // Posted while the loader is sure to exist: its destructor waits for this count.
                QMetaObject::invokeMethod(this, &PageLoader::readFinished, Qt::QueuedConnection);
                --readsInFlight_;
                readsDone_.notify_all();
            }
        });
    }
}

void PageLoader::readFinished() {
    --readsRunning_;
    queueOtherPages();
    startReads();
    if (!deliveryQueued_) {
        deliverNext();
    }
}

// A file found to hold many pages is followed in the queue by one entry for each other page, so
// that they are read, and their memory held, one at a time.
void PageLoader::queueOtherPages() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        File& file = files_[i];
        if (file.expanded || !file.started || file.page) {
            continue;
        }
        std::shared_ptr<const ImageOutline> outline;
        {
            const std::lock_guard lock(mutex_);
            if (file.read->has_value()) {
                outline = (*file.read)->outline;
            }
        }
        if (!outline) {
            continue;
        }
        file.expanded = true;
        std::vector<File> pages;
        for (std::size_t page = 1; page < outline->pageList.size(); ++page) {
            File next;
            next.path = file.path;
            next.page = page;
            next.outline = outline;
            next.expanded = true;
            next.where = file.where;
            next.read = std::make_shared<std::optional<Read>>();
            next.onPage = file.onPage;
            next.failures = file.failures;
            pages.push_back(std::move(next));
        }
        if (!pages.empty()) {
            pages.back().onDone = std::move(file.onDone);
        }
        const auto at = files_.begin() + static_cast<std::ptrdiff_t>(i) + 1;
        files_.insert(at, std::make_move_iterator(pages.begin()),
                      std::make_move_iterator(pages.end()));
        i += pages.size();
    }
}

void PageLoader::deliverNext() {
    deliveryQueued_ = false;
    queueOtherPages(); // the front file's read may have ended before its news came
    if (files_.empty()) {
        return;
    }
    File& file = files_.front();
    {
        const std::lock_guard lock(mutex_);
        if (!file.read->has_value()) {
            return; // its read finishing brings us back
        }
    }
    Read& read = **file.read;
    std::optional<int> index;
    if (file.delivered < read.pages.size()) {
        index = document_.deliverPage(std::move(read.pages[file.delivered]), file.where);
        ++file.delivered;
    } else if (read.failure) {
        file.failures->append(*read.failure);
    }
    const bool fileDone = file.delivered >= read.pages.size();
    PageDelivered onPage = file.onPage;
    LoadDone onDone;
    std::shared_ptr<QStringList> failures = file.failures;
    if (fileDone) {
        onDone = std::move(file.onDone);
        files_.pop_front();
        startReads();
    }
    if (!files_.empty()) {
        // One page a turn, so the window paints and answers between pages.
        deliveryQueued_ = true;
        QMetaObject::invokeMethod(this, &PageLoader::deliverNext, Qt::QueuedConnection);
    }
    if (index && onPage) {
        onPage(*index);
    }
    if (onDone) {
        onDone(*failures);
    }
}

} // namespace folvane
