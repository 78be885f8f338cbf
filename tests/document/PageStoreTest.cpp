#include "StoreTestSupport.h"
#include "document/DocumentError.h"
#include "document/PageFile.h"
#include "imaging/JpegReader.h"

#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace folvane {
namespace {

using test::DocumentState;
using test::ScriptStates;
using test::SessionFolders;
using test::StateOf;
using test::StoreScript;

QString QtPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// A document kept in a store under a temporary sessions folder.
class StoredDocument : public ::testing::Test {
protected:
    void attach() {
        document = std::make_unique<PageDocument>();
        document->attachStore(std::make_shared<PageStore>(root));
    }
    // Runs the first `steps` changes of the script and lets the document go without ending its
    // session, as a crash would.
    QString leaveSessionAfter(std::size_t steps) {
        attach();
        for (std::size_t i = 0; i < steps; ++i) {
            StoreScript()[i](*document);
        }
        document->waitForStoredWrites();
        document.reset();
        const QStringList folders = SessionFolders(root);
        EXPECT_EQ(folders.size(), 1);
        return folders.value(0);
    }

    test::TempDir dir;
    QString root = QtPath(dir.file("sessions"));
    std::unique_ptr<PageDocument> document;
};

// A page file gives `page` back, from memory and from disk a piece at a time, and refuses
// itself cut short or with a byte changed.
void ExpectPageBackAndDamageRefused(const ByteBuffer& file, const PageImage& page) {
    const test::TempDir dir;
    const std::filesystem::path stored = dir.file("page.fvp");
    EXPECT_EQ(DecodePageFile(file.data(), file.size()), page);
    test::WriteFileBytes(stored, file);
    EXPECT_EQ(*PageStore::LoadPage(QtPath(stored), 0), page);
    if (page.isEmpty()) {
        return;
    }
    test::WriteFileBytes(stored, ByteBuffer(file.begin(), file.end() - 1));
    EXPECT_THROW(PageStore::LoadPage(QtPath(stored), 0), PageFileError);
    EXPECT_THROW(DecodePageFile(file.data(), file.size() - 1), PageFileError);
    ByteBuffer flipped = file;
    flipped[flipped.size() / 2] ^= 0x10;
    EXPECT_THROW(DecodePageFile(flipped.data(), flipped.size()), PageFileError);
    test::WriteFileBytes(stored, flipped);
    EXPECT_THROW(PageStore::LoadPage(QtPath(stored), 0), PageFileError);
    flipped = file;
    flipped[9] ^= 1; // the width
    EXPECT_THROW(DecodePageFile(flipped.data(), flipped.size()), PageFileError);
}

// A colour page made from the differences of its rows: stretches of rows alike, and stretches
// where rows of noise alternate with rows that repeat differences of the rows one and three
// above, so that zstd's matches reach back over whole rows wherever the reader's pieces end,
// and the bit widths of groups vary. It spans several bands and pieces.
constexpr std::int32_t kSmoothWidth = 300;
constexpr std::int32_t kSmoothHeight = 9000;
PageImage SmoothColourPage() {
    PageImage page(kSmoothWidth, kSmoothHeight, PixelLayout::Bgr24);
    const std::size_t rowBytes = page.rowBytes();
    std::vector<std::vector<std::uint8_t>> differences(static_cast<std::size_t>(page.height()));
    std::uint32_t noise = 12345;
    for (std::int32_t y = 0; y < page.height(); ++y) {
        std::vector<std::uint8_t>& here = differences[static_cast<std::size_t>(y)];
        here.resize(rowBytes);
        const bool alike = (y / 64) % 3 == 0;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            noise = noise * 1103515245u + 12345u;
            const auto above = static_cast<std::size_t>(y - (i < rowBytes / 2 ? 1 : 3));
            here[i] = alike        ? 0
                      : y % 2 == 0 ? static_cast<std::uint8_t>((noise >> 25) - 64)
                                   : differences[above][i];
        }
        std::uint8_t* row = page.row(y);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            row[i] = static_cast<std::uint8_t>((y == 0 ? i / 5 : page.row(y - 1)[i]) + here[i]);
        }
    }
    return page;
}

TEST(PageFile, PacksWithoutLossAndRefusesDamage) {
    // The larger colour pages pack to more than the reader's piece, in several bands.
    const PageImage pages[] = {
        test::RandomOneBitPage(1001, 37, 3, 10), test::RandomColourPage(33, 50, 4),
        test::RandomColourPage(700, 600, 5), SmoothColourPage(), PageImage()};
    for (const PageImage& page : pages) {
        for (PageCodec codec : {PageCodec::Raw, PageCodec::Zstd, PageCodec::RowsZstd,
                                PageCodec::RowBands, PageCodec::RowBits}) {
            SCOPED_TRACE(static_cast<int>(codec));
            ExpectPageBackAndDamageRefused(EncodePageFile(page, codec), page);
        }
    }
}

// Bit-packed pages come out byte for byte the same whichever of the processor's extensions packed
// them (runs with FOLVANE_UNUSED_EXTENSIONS leave them unused), so that a session packed on one
// processor reads back on any other: fixed pages against the digests of their files.
TEST(PageFile, BitPackedFilesAreTheSameOnEveryProcessor) {
    const auto digest = [](const ByteBuffer& bytes) {
        std::uint64_t hash = 14695981039346656037ull;
        for (const std::uint8_t byte : bytes) {
            hash = (hash ^ byte) * 1099511628211ull;
        }
        return hash;
    };
    const std::pair<PageImage, std::uint64_t> cases[] = {
        {test::RandomOneBitPage(1001, 37, 3, 10), 12905202258400106948ull},
        {test::RandomColourPage(33, 50, 4), 1354761484052246443ull},
        {SmoothColourPage(), 1168366358993785102ull},
    };
    for (const auto& [page, expected] : cases) {
        SCOPED_TRACE(std::to_string(page.width()) + "x" + std::to_string(page.height()));
        const ByteBuffer file = EncodePageFile(page, PageCodec::RowBits);
        EXPECT_EQ(digest(file), expected);
        EXPECT_EQ(DecodePageFile(file.data(), file.size()), page);
    }
}

// The bands of a page are checked and unpacked on several threads at once: damage in the table of
// bands or in any band is told as it is for a page of one piece, whichever thread finds it.
TEST(PageFile, DamageInAnyBandIsToldAsDamagedPixels) {
    const PageImage page = SmoothColourPage();
    const test::TempDir dir;
    const std::filesystem::path stored = dir.file("page.fvp");
    const auto message = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const PageFileError& error) {
            return std::string(error.what());
        }
        return std::string("read without a failure");
    };
    for (const PageCodec codec : {PageCodec::RowBands, PageCodec::RowBits}) {
        const ByteBuffer file = EncodePageFile(page, codec);
        const std::size_t table = kPageFileHeaderSize;
        const std::size_t bandRows = (512u << 10) / (3 * kSmoothWidth);
        ASSERT_EQ(file[table] + 256 * file[table + 1], bandRows);
        const std::size_t firstBand = table + 8 + 16 * ((kSmoothHeight + bandRows - 1) / bandRows);
        const std::pair<const char*, std::size_t> cases[] = {
            {"table", table + 12},
            {"first band", firstBand + 3},
            {"middle band", file.size() / 2},
            {"last band", file.size() - 2},
        };
        for (const auto& [name, at] : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(codec)) + " " + name);
            ByteBuffer damaged = file;
            damaged[at] ^= 0x24;
            EXPECT_EQ(message([&] { DecodePageFile(damaged.data(), damaged.size()); }),
                      "has pixels that fail their check");
            test::WriteFileBytes(stored, damaged);
            EXPECT_EQ(message([&] { PageStore::LoadPage(QtPath(stored), 0); }),
                      "the stored page " + stored.string() + " has pixels that fail their check");
        }
    }
}

// A page loaded from a JPEG file is kept in the file's own bytes, and read back as exactly the
// pixels the file decodes to; bytes that decode to another page than the header's are refused.
TEST(PageFile, KeepsAJpegFileAsItCame) {
    const ByteBuffer jpeg = test::RandomColourJpeg(300, 200, 6);
    const PageImage page = ReadJpeg(jpeg.data(), jpeg.size(), 300).image;
    const ByteBuffer file = EncodeJpegPageFile({page.width(), page.height(), page.layout()}, jpeg);
    EXPECT_EQ(file.size(), kPageFileHeaderSize + jpeg.size());
    ExpectPageBackAndDamageRefused(file, page);

    const ByteBuffer other = test::RandomColourJpeg(301, 200, 6);
    const ByteBuffer mismatched =
        EncodeJpegPageFile({page.width(), page.height(), page.layout()}, other);
    EXPECT_THROW(DecodePageFile(mismatched.data(), mismatched.size()), PageFileError);
    const test::TempDir dir;
    test::WriteFileBytes(dir.file("page.fvp"), mismatched);
    EXPECT_THROW(PageStore::LoadPage(QtPath(dir.file("page.fvp")), 0), PageFileError);
}

// Each change as the journal records it, replayed after four pages 1 to 4 (page 4 turned three
// times); a change that does not fit the pages ends the replay there and changes nothing.
TEST(SessionJournal, ReplaysEachChangeAndRefusesOneThatDoesNotFit) {
    using Op = JournalRecord::Op;
    struct Case {
        const char* name;
        Op op;
        std::int32_t index;
        std::int32_t to;
        PageId id;
        int turns;
        std::vector<PageId> order; // empty with `refused`
        std::vector<int> turnsAfter;
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {"move forward", Op::Move, 0, 2, 0, 0, {2, 3, 1, 4}, {0, 0, 0, 3}},
        {"move forward by one", Op::Move, 1, 2, 0, 0, {1, 3, 2, 4}, {0, 0, 0, 3}},
        {"move back", Op::Move, 3, 1, 0, 0, {1, 4, 2, 3}, {0, 3, 0, 0}},
        {"move to the end", Op::Move, 0, 3, 0, 0, {2, 3, 4, 1}, {0, 0, 3, 0}},
        {"move to the front", Op::Move, 2, 0, 0, 0, {3, 1, 2, 4}, {0, 0, 0, 3}},
        {"insert in front", Op::Insert, 0, 0, 9, 1, {9, 1, 2, 3, 4}, {1, 0, 0, 0, 3}},
        {"insert at the end", Op::Insert, 4, 0, 9, 0, {1, 2, 3, 4, 9}, {0, 0, 0, 3, 0}},
        {"delete", Op::Delete, 0, 0, 2, 0, {1, 3, 4}, {0, 0, 3}},
        {"clear", Op::Clear, 0, 0, 0, 0, {}, {}},
        {"turn", Op::Turn, 0, 0, 3, 2, {1, 2, 3, 4}, {0, 0, 2, 3}},
        {"new image ends the turns", Op::Image, 0, 0, 4, 0, {1, 2, 3, 4}, {0, 0, 0, 0}},
        {"text for the turn it has", Op::Text, 0, 0, 4, 3, {1, 2, 3, 4}, {0, 0, 0, 3}},
        {"move from past the end", Op::Move, 4, 0, 0, 0, {}, {}, true},
        {"move to past the end", Op::Move, 0, 4, 0, 0, {}, {}, true},
        {"move from before the start", Op::Move, -1, 0, 0, 0, {}, {}, true},
        {"insert past the end", Op::Insert, 5, 0, 9, 0, {}, {}, true},
        {"insert a page already there", Op::Insert, 0, 0, 3, 0, {}, {}, true},
        {"delete a page not there", Op::Delete, 0, 0, 7, 0, {}, {}, true},
        {"turn a page not there", Op::Turn, 0, 0, 7, 1, {}, {}, true},
        {"text for a turn it does not have", Op::Text, 0, 0, 4, 0, {}, {}, true},
        {"text of a page not there", Op::Text, 0, 0, 7, 0, {}, {}, true},
    };
    ByteBuffer start(std::begin(kJournalMagic), std::end(kJournalMagic));
    for (PageId id = 1; id <= 4; ++id) {
        JournalRecord insert;
        insert.op = Op::Insert;
        insert.index = static_cast<std::int32_t>(id - 1);
        insert.page.id = id;
        insert.page.file = "page-" + std::to_string(id);
        insert.page.width = 10;
        insert.page.height = 20;
        insert.page.turns = id == 4 ? 3 : 0;
        const ByteBuffer bytes = EncodeJournalRecord(insert);
        start.insert(start.end(), bytes.begin(), bytes.end());
    }
    for (const Case& c : cases) {
        JournalRecord record;
        record.op = c.op;
        record.index = c.index;
        record.to = c.to;
        record.page.id = c.id;
        record.page.turns = c.turns;
        record.page.file = "new";
        ByteBuffer journal = start;
        const ByteBuffer bytes = EncodeJournalRecord(record);
        journal.insert(journal.end(), bytes.begin(), bytes.end());
        const JournalReplay replay = ReplayJournal(journal.data(), journal.size());
        std::vector<PageId> order;
        std::vector<int> turns;
        for (const PageDescription& page : replay.pages) {
            order.push_back(page.id);
            turns.push_back(page.turns);
        }
        if (c.refused) {
            EXPECT_EQ(replay.records, 4u) << c.name;
            EXPECT_FALSE(replay.problem.empty()) << c.name;
            EXPECT_EQ(replay.goodBytes, start.size()) << c.name;
            EXPECT_EQ(order, (std::vector<PageId>{1, 2, 3, 4})) << c.name;
            EXPECT_EQ(turns, (std::vector<int>{0, 0, 0, 3})) << c.name;
            continue;
        }
        EXPECT_EQ(replay.records, 5u) << c.name;
        EXPECT_TRUE(replay.problem.empty()) << c.name << ": " << replay.problem;
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(turns, c.turnsAfter) << c.name;
    }
}

// Whoever hears that a page is stored must already see the smaller backlog: the loader waits for
// exactly that news before it reads on, and would wait for ever for a page larger than its limit.
TEST_F(StoredDocument, APageIsOffTheBacklogBeforeItIsSaidStored) {
    PageStore store(root);
    ASSERT_TRUE(store.usable());
    std::vector<std::size_t> backlogWhenStored;
    QObject::connect(
        &store, &PageStore::pageStored, &store,
        [&](quint64, quint64, bool) { backlogWhenStored.push_back(store.pendingBytes()); },
        Qt::DirectConnection);
    JournalRecord record;
    record.op = JournalRecord::Op::Insert;
    record.page.id = 1;
    record.page.file = store.newPageFile(1, 1);
    store.writePage(record, std::make_shared<const PageImage>(test::RandomColourPage(64, 64, 1)),
                    1);
    store.waitForWrites();
    EXPECT_EQ(backlogWhenStored, std::vector<std::size_t>{0});
}

// The store's file calls in the order they were made. A write is noted as it starts (from then on
// some of its bytes may be on disk), a flush once it is done. The first page file waits until
// `open` is set, so that the changes queued meanwhile go to disk together.
class RecordingFiles : public StoreFiles {
public:
    enum class Kind { Write, Sync, SyncFolder };
    struct Call {
        Kind kind;
        std::string path;
        std::size_t records = 0; // journal writes: how many records they hold
    };

    int create(const QByteArray& path) override {
        if (path.contains("/page-") && !held_.exchange(true)) {
            gate_.wait();
        }
        const int fd = StoreFiles::create(path);
        std::unique_lock lock(mutex_);
        paths_[fd] = path.toStdString();
        return fd;
    }
    bool write(int fd, const std::uint8_t* data, std::size_t size) override {
        {
            std::unique_lock lock(mutex_);
            const std::string& path = paths_[fd];
            calls_.push_back(
                {Kind::Write, path, path.ends_with("/journal") ? Records(data, size) : 0});
        }
        return StoreFiles::write(fd, data, size);
    }
    bool sync(int fd) override {
        const bool synced = StoreFiles::sync(fd);
        std::unique_lock lock(mutex_);
        calls_.push_back({Kind::Sync, paths_[fd]});
        return synced;
    }
    void syncFolder(const QString& folder) override {
        StoreFiles::syncFolder(folder);
        std::unique_lock lock(mutex_);
        calls_.push_back({Kind::SyncFolder, folder.toStdString()});
    }

    void open() { opened_.set_value(); }
    bool holding() const { return held_; } // the first page file waits for `open`
    std::vector<Call> calls() {
        std::unique_lock lock(mutex_);
        return calls_;
    }

private:
    static std::size_t Records(const std::uint8_t* data, std::size_t size) {
        std::size_t count = 0;
        for (std::size_t at = 0; at + 8 <= size; ++count) {
            std::uint32_t length = 0;
            std::memcpy(&length, data + at, 4); // little-endian, as the journal is written
            at += 8 + length;
        }
        return count;
    }

    std::mutex mutex_;
    std::map<int, std::string> paths_;
    std::vector<Call> calls_;
    std::promise<void> opened_;
    std::shared_future<void> gate_ = opened_.get_future().share();
    std::atomic<bool> held_ = false;
};

// The pages the writer has taken but not yet written (packing, or waiting for the page before
// them) are still on the backlog: the loader reads on only as the store's files are written, so
// that pages cannot pile up in memory behind the writer.
TEST_F(StoredDocument, PagesStayOnTheBacklogUntilTheirFilesAreWritten) {
    auto files = std::make_shared<RecordingFiles>();
    PageStore store(root, files);
    ASSERT_TRUE(store.usable());
    const auto page = std::make_shared<const PageImage>(test::RandomColourPage(64, 64, 1));
    const std::size_t bytes = page->pixels().size();
    for (std::uint64_t id = 1; id <= 3; ++id) {
        JournalRecord record;
        record.op = JournalRecord::Op::Insert;
        record.page.id = id;
        record.page.file = store.newPageFile(id, 1);
        store.writePage(record, page, 1);
    }
    while (!files->holding()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(store.pendingBytes(), 3 * bytes);
    files->open();
    store.waitForWrites();
    EXPECT_EQ(store.pendingBytes(), 0u);
}

// Were the power cut at any moment, the journal on disk would name only page data already on
// disk: each journal write comes after a flush of every page file written before it, and of its
// folder. And one flush covers many changes.
TEST_F(StoredDocument, NoRecordReachesTheDiskBeforeThePageDataItNames) {
    auto files = std::make_shared<RecordingFiles>();
    document = std::make_unique<PageDocument>();
    document->attachStore(std::make_shared<PageStore>(root, files));
    for (const auto& step : StoreScript()) {
        step(*document);
    }
    files->open();
    document->waitForStoredWrites();

    struct PageFile {
        bool synced = false;
        bool inFolder = false;
    };
    std::map<std::string, PageFile> pageFiles;
    std::size_t records = 0;
    std::size_t journalFlushes = 0;
    std::size_t largestWrite = 0;
    for (const RecordingFiles::Call& call : files->calls()) {
        const bool journal = call.path.ends_with("/journal");
        if (call.kind == RecordingFiles::Kind::Write && !journal) {
            pageFiles[call.path] = {};
        } else if (call.kind == RecordingFiles::Kind::Sync && !journal) {
            pageFiles[call.path].synced = true;
        } else if (call.kind == RecordingFiles::Kind::SyncFolder) {
            for (auto& [path, file] : pageFiles) {
                file.inFolder = file.inFolder || (file.synced && path.starts_with(call.path + "/"));
            }
        } else if (call.kind == RecordingFiles::Kind::Write && call.records > 0) {
            for (const auto& [path, file] : pageFiles) {
                EXPECT_TRUE(file.synced && file.inFolder) << path << " before record " << records;
            }
            records += call.records;
            largestWrite = std::max(largestWrite, call.records);
        } else if (call.kind == RecordingFiles::Kind::Sync) {
            ++journalFlushes;
        }
    }
    EXPECT_EQ(pageFiles.size(), 10u); // every page the script gave pixels to
    EXPECT_GE(records, StoreScript().size());
    EXPECT_GE(largestWrite, 2u);
    EXPECT_LT(journalFlushes, records);
    EXPECT_EQ(StateOf(*document), ScriptStates().back());
    document.reset();
    EXPECT_EQ(StateOf(ReadSession(SessionFolders(root).value(0))), ScriptStates().back());
}

TEST_F(StoredDocument, KeepsFewPagesInMemoryAndReadsTheRestBack) {
    attach();
    for (const auto& step : StoreScript()) {
        step(*document);
    }
    document->waitForStoredWrites();
    EXPECT_EQ(StateOf(*document), ScriptStates().back());
    int inMemory = 0;
    for (int i = 0; i < document->count(); ++i) {
        inMemory += document->pageSource(i).memory ? 1 : 0;
    }
    EXPECT_LE(inMemory, 4);
    // The behaviour without a store is the same page for page, turns and records included.
    EXPECT_EQ(document->imageWidth(0), ScriptStates().back()[0].image->width());
}

TEST_F(StoredDocument, ACrashedSessionIsRecoveredAsItWas) {
    const QString folder = leaveSessionAfter(StoreScript().size());
    const std::vector<OrphanSession> orphans = FindOrphanSessions(root);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].pageCount, static_cast<int>(ScriptStates().back().size()));
    const RecoveredSession session = ReadSession(folder, true);
    EXPECT_TRUE(session.problems.isEmpty()) << session.problems.join("\n").toStdString();
    EXPECT_EQ(StateOf(session), ScriptStates().back());

    // Recover into a new document with its own store: same pages, the old folder goes.
    attach();
    document->restorePages(session.pages);
    document->store()->removeFolderLater(folder);
    document->waitForStoredWrites();
    EXPECT_EQ(StateOf(*document), ScriptStates().back());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(document->hasUnsavedPages());
    document->rotateSelectedLeft(); // turns carry on from the recovered ones
    document->rotateSelectedRight();
    EXPECT_EQ(StateOf(*document), ScriptStates().back());
}

// Recognised text is journaled after the page it belongs to and comes back with it; a turn
// drops it, and a session recovered in turn journals it again for the next recovery.
TEST_F(StoredDocument, RecognisedTextIsRecoveredWithItsPageUntilATurn) {
    PageText text{700, 900, {}};
    TextLine line{{10.5, 80.25}, {690.75, 81.5}, 10, 40, 691, 90, {}};
    line.words.push_back({"Grüße", 10, 40, 300, 90});
    line.words.push_back({"\xF0\x9F\x93\x84", 320, 40, 691, 90}); // outside 16 bits
    text.lines.push_back(line);
    const auto kept = std::make_shared<const PageText>(text);
    attach();
    for (unsigned seed = 1; seed <= 3; ++seed) {
        document->deliverPage(test::ScriptPage(seed == 2, 700, 900, seed, 150), PagePlace::End);
    }
    ASSERT_TRUE(document->setPageText(document->pageId(0), document->pageRevision(0), kept));
    ASSERT_TRUE(document->setPageText(document->pageId(1), document->pageRevision(1), kept));
    const std::uint64_t unturned = document->pageRevision(1);
    document->selectPage(1);
    document->rotateSelectedRight();
    EXPECT_FALSE(document->setPageText(document->pageId(1), unturned, kept))
        << "text recognised before the turn";
    document->waitForStoredWrites();
    document.reset(); // as a crash leaves it
    const QString first = SessionFolders(root).value(0);

    RecoveredSession session = ReadSession(first, true);
    ASSERT_EQ(session.pages.size(), 3u);
    ASSERT_NE(session.pages[0].text, nullptr);
    EXPECT_EQ(*session.pages[0].text, text);
    EXPECT_EQ(session.pages[1].text, nullptr);
    EXPECT_EQ(session.pages[1].turns, 1);
    EXPECT_EQ(session.pages[2].text, nullptr);

    attach();
    document->restorePages(session.pages);
    ASSERT_NE(document->pageText(0), nullptr);
    EXPECT_EQ(*document->pageText(0), text);
    document->store()->removeFolderLater(first);
    document->waitForStoredWrites();
    document.reset();
    session = ReadSession(SessionFolders(root).value(0), true);
    ASSERT_EQ(session.pages.size(), 3u);
    ASSERT_NE(session.pages[0].text, nullptr);
    EXPECT_EQ(*session.pages[0].text, text);
    EXPECT_EQ(session.pages[1].text, nullptr);
}

TEST_F(StoredDocument, ALiveSessionIsNeitherOfferedNorRead) {
    attach();
    StoreScript()[0](*document);
    document->waitForStoredWrites();
    EXPECT_TRUE(FindOrphanSessions(root).empty());
    EXPECT_THROW(ReadSession(document->store()->sessionFolder()), DocumentError);
}

TEST_F(StoredDocument, ClearingOrDeletingTheLastPageEndsTheSession) {
    const std::vector<std::function<void(PageDocument&)>> endings = {
        [](PageDocument& d) { d.clear(); },
        [](PageDocument& d) {
            while (d.count() > 0) {
                d.deletePage(0);
            }
        },
    };
    for (const auto& end : endings) {
        attach();
        for (std::size_t i = 0; i < 5; ++i) {
            StoreScript()[i](*document);
        }
        document->waitForStoredWrites();
        EXPECT_EQ(SessionFolders(root).size(), 1);
        end(*document);
        document->waitForStoredWrites();
        EXPECT_TRUE(SessionFolders(root).empty());
        StoreScript()[0](*document); // the next page starts a new session
        document->waitForStoredWrites();
        EXPECT_EQ(SessionFolders(root).size(), 1);
        document->clear();
        document->waitForStoredWrites();
    }
}

TEST_F(StoredDocument, AJournalCutAnywhereGivesTheDocumentAsOfAChange) {
    const QString folder = leaveSessionAfter(StoreScript().size());
    const std::filesystem::path journal = std::filesystem::path(folder.toStdString()) / "journal";
    const ByteBuffer whole = test::ReadFileBytes(journal);
    std::map<std::pair<QString, int>, SharedPageImage> decoded;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        test::WriteFileBytes(
            journal, ByteBuffer(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        const RecoveredSession session = ReadSession(folder);
        if (cut < sizeof kJournalMagic) {
            // Nothing to go by: the pages come from their files, and that is told.
            EXPECT_FALSE(session.problems.filter("journal cannot be read").isEmpty()) << cut;
            continue;
        }
        const JournalReplay replay = ReplayJournal(whole.data(), cut);
        ASSERT_LE(replay.records, StoreScript().size()) << cut;
        // Each change is one record, and pages whose files were replaced or deleted by later
        // changes are gone, so the pages that still have their files come back, in order.
        const DocumentState& asOfChange = ScriptStates()[replay.records];
        ASSERT_EQ(replay.pages.size(), asOfChange.size()) << cut;
        DocumentState expected;
        for (std::size_t i = 0; i < asOfChange.size(); ++i) {
            const std::string& file = replay.pages[i].file;
            if (file.empty() || QFileInfo::exists(folder + "/" + QString::fromStdString(file))) {
                expected.push_back(asOfChange[i]);
            }
        }
        DocumentState recovered;
        for (const RecoveredPage& page : session.pages) {
            const auto key = std::make_pair(page.path, page.turns);
            if (!decoded.contains(key)) {
                decoded[key] = PageStore::LoadPage(page.path, page.turns);
            }
            recovered.push_back(StateOf(decoded[key], page.params, page.text));
        }
        EXPECT_EQ(recovered, expected) << cut;
        // A cut between two changes is a shorter journal; one inside a change is told.
        // (Pages whose files went with later changes are told as missing, which is right here.)
        EXPECT_EQ(session.problems.filter("journal").isEmpty(), replay.goodBytes == cut) << cut;
    }
}

TEST_F(StoredDocument, DamagedOrMissingPageFilesAreToldAndTheRestRecovered) {
    const QString folder = leaveSessionAfter(StoreScript().size());
    RecoveredSession whole = ReadSession(folder);
    ASSERT_GE(whole.pages.size(), 3u);
    const std::filesystem::path cut = whole.pages[0].path.toStdString();
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    std::filesystem::remove(whole.pages[1].path.toStdString());
    const RecoveredSession session = ReadSession(folder);
    EXPECT_EQ(session.pages.size(), whole.pages.size() - 2);
    ASSERT_EQ(session.problems.size(), 2);
    EXPECT_TRUE(session.problems[0].startsWith("Page 1 cannot be recovered"))
        << session.problems[0].toStdString();
    EXPECT_EQ(session.problems[0],
              "Page 1 cannot be recovered: its file is cut short or too long.");
    EXPECT_TRUE(session.problems[1].contains("missing"));
    const DocumentState expected(ScriptStates().back().begin() + 2, ScriptStates().back().end());
    EXPECT_EQ(StateOf(session), expected);

    // A flipped bit in the pixels is found when the pixels are checked.
    const std::filesystem::path flipped = whole.pages[2].path.toStdString();
    ByteBuffer bytes = test::ReadFileBytes(flipped);
    bytes[bytes.size() - 3] ^= 4;
    test::WriteFileBytes(flipped, bytes);
    EXPECT_EQ(ReadSession(folder, true).pages.size(), whole.pages.size() - 3);
}

TEST_F(StoredDocument, AFolderThatIsALinkOrSomeoneElsesIsNeverRead) {
    const QString folder = leaveSessionAfter(2);
    const QString link = root + "/session-link";
    ASSERT_EQ(::symlink(folder.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    EXPECT_THROW(ReadSession(link), DocumentError);
    EXPECT_EQ(FindOrphanSessions(root).size(), 1u);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.toLocal8Bit().constData(), 65534, 65534), 0);
        EXPECT_THROW(ReadSession(folder), DocumentError);
        EXPECT_TRUE(FindOrphanSessions(root).empty());
    }
    // A sessions folder that is a link is not used at all.
    const QString otherRoot = QtPath(dir.file("elsewhere"));
    ASSERT_EQ(::symlink(root.toLocal8Bit().constData(), otherRoot.toLocal8Bit().constData()), 0);
    EXPECT_TRUE(FindOrphanSessions(otherRoot).empty());
    PageStore store(otherRoot);
    EXPECT_FALSE(store.usable());
    EXPECT_FALSE(store.problem().isEmpty());
}

TEST_F(StoredDocument, AFullDiskKeepsThePagesInMemoryAndSaysSoOnce) {
    attach();
    StoreScript()[0](*document);
    document->waitForStoredWrites();
    QSignalSpy failures(document.get(), &PageDocument::storeFailed);
    // Files may grow no larger than 64 KiB from here, as on a disk that is all but full.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    for (std::size_t i = 1; i < 4; ++i) {
        StoreScript()[i](*document);
    }
    document->waitForStoredWrites();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failures.count(), 1);
    EXPECT_EQ(StateOf(*document), ScriptStates()[4]);
    EXPECT_TRUE(document->pageSource(2).memory != nullptr); // the only copy, kept
    document.reset();
    // What reached the disk is recovered; what did not is named.
    const RecoveredSession session = ReadSession(SessionFolders(root).value(0));
    EXPECT_FALSE(session.problems.isEmpty());
    EXPECT_LT(session.pages.size(), ScriptStates()[4].size());
}

} // namespace
} // namespace folvane
