// The window's side of the page store: the recovery offer, the strip's keys, drag and
// thumbnails, and the recover command.
#include "ScriptedPrompts.h"
#include "app/TFormScan.h"
#include "document/PageFile.h"
#include "document/SessionJournal.h"
#include "document/SessionRecovery.h"
#include "imagefiles/ImageFileReader.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QTest>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace folvane {
namespace {

// Drives the window, the recover command and the thumbnail strip over page documents, with and
// without a store on disk. The Sessions tests leave a session behind by destroying a document or
// window without clearing it, then let a new window or a separate run of the program find it. The
// Strip tests send key and mouse events to a view and read the result from the document's order
// and selection. Store writes and thumbnails finish later, so the tests wait for them before they
// look at files, memory or pixmaps.
QString QtPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

DecodedPage Page(bool oneBit, std::int32_t width, std::int32_t height, unsigned seed) {
    DecodedPage page;
    page.image = oneBit ? test::RandomOneBitPage(width, height, seed)
                        : test::RandomColourPage(width, height, seed);
    return page;
}

// A data folder and settings of the test's own, and a session a crash left behind in it.
class Sessions : public ::testing::Test {
protected:
    // The path is set for the whole process and does not reach QSettings objects that already
    // exist, so it has to come before a window is made.
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QtPath(dir.file("config")));
    }
    // Leaves a session of three pages (the second turned) as a killed program would.
    void leaveSession() {
        // The document goes out of scope at the end without clear(), and that is what leaves the
        // folder behind.
        PageDocument document;
        document.attachStore(std::make_shared<PageStore>(SessionsRoot()));
        document.deliverPage(Page(true, 64, 40, 1), PagePlace::End);
        document.deliverPage(Page(false, 30, 50, 2), PagePlace::End);
        // Nothing is selected by hand here: the turn falls on the page just delivered, which goes
        // from 30x50 to 50x30.
        document.rotateSelectedRight();
        document.deliverPage(Page(true, 16, 16, 3), PagePlace::End);
        document.waitForStoredWrites();
        // Taken after the turn, so left holds the pages as the user last saw them. The pages are
        // appended, so a test that calls this more than once has to empty left in between.
        for (int i = 0; i < document.count(); ++i) {
            left.push_back(*document.sharedPageImage(i));
        }
    }
    // Each window gets a store of its own under the shared sessions root. It does not offer
    // recovery by itself here; a test calls offerRecovery() once its answers are queued.
    std::unique_ptr<TFormScan> window() {
        auto form = std::make_unique<TFormScan>(values, prompts);
        form->attachPageStore(std::make_shared<PageStore>(SessionsRoot()));
        return form;
    }

    // Declared before the two environment variables because their initial values are paths inside
    // it, and so also removed after they are restored.
    test::TempDir dir;
    test::ScopedEnvironment data{"XDG_DATA_HOME", dir.file("data").c_str()};
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", dir.file("config").c_str()};
    SettingsValues values;
    test::ScriptedPrompts prompts;
    std::vector<PageImage> left;
};

TEST_F(Sessions, TheWindowOffersALeftSessionAndRecoversDiscardsOrKeepsIt) {
    struct Case {
        Prompts::Answer answer;
        int pages;        // in the document afterwards
        bool sessionKept; // the earlier session's folder
    };
    const Case cases[] = {
        {Prompts::Answer::Recover, 3, false},
        {Prompts::Answer::Discard, 0, false},
        {Prompts::Answer::Later, 0, true},
    };
    for (const Case& c : cases) {
        leaveSession();
        const QString folder = FindOrphanSessions().at(0).folder;
        // Replaced in place, so that questions from the round before do not count in this one. The
        // answer has to be there before offerRecovery(), or the question gets its escape answer.
        prompts = test::ScriptedPrompts();
        prompts.answers = {c.answer};
        auto form = window();
        form->offerRecovery();
        form->document().waitForStoredWrites();
        EXPECT_EQ(prompts.questions,
                  QStringList{"Confirm: Recover 3 pages from an earlier session?"});
        EXPECT_EQ(form->document().count(), c.pages);
        // After Recover the pages belong to the new window's document, so the earlier folder goes
        // as it does after Discard; only Later keeps it.
        EXPECT_EQ(QFileInfo::exists(folder), c.sessionKept);
        EXPECT_EQ(form->Label3->text(), QString::number(c.pages) + " Page Document");
        if (c.pages > 0) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(*form->document().pageImage(i), left[static_cast<std::size_t>(i)]);
            }
            EXPECT_TRUE(form->document().hasUnsavedPages());
        }
        // Clearing first ends the window's own session, so that closing the window does not leave
        // another orphan. The loop then removes the one Later kept, and at(0) in the next round
        // can only be the new session.
        form->document().clear();
        form.reset();
        for (const OrphanSession& orphan : FindOrphanSessions()) {
            DiscardSession(orphan.folder);
        }
        left.clear();
    }
}

// A JPEG file loaded into the window is kept in the store in its own bytes, a fraction of its
// pixels, and comes back as exactly the pixels it decodes to, turned or not, after a crash too.
// Other files are kept as their pixels.
TEST_F(Sessions, ALoadedJpegIsStoredInItsOwnBytes) {
    const ByteBuffer jpeg = test::RandomColourJpeg(320, 240, 8);
    const std::filesystem::path jpegFile = dir.file("photo.jpg");
    test::WriteFileBytes(jpegFile, jpeg);
    const std::filesystem::path pngFile = dir.file("page.png");
    ASSERT_TRUE(QImage(320, 240, QImage::Format_RGB32).save(QtPath(pngFile)));
    const QStringList files{QtPath(jpegFile), QtPath(pngFile)};
    std::vector<PageImage> loaded;
    for (const QString& file : files) {
        // The expected pixels are read from the files directly, without the window or its store.
        loaded.push_back(ReadImageFile(file).at(0).image);
    }

    {
        auto form = window();
        // Loading reports its end through the callback, which needs the event loop to run;
        // qWaitFor() runs it for up to 30 seconds.
        bool done = false;
        form->loadImageFiles(files, [&](const QStringList&) { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
        form->document().selectPage(0);
        form->document().rotateSelectedRight();
        form->document().waitForStoredWrites();
        ASSERT_EQ(form->document().pageSource(0).memory, nullptr); // only on disk
        EXPECT_EQ(*form->document().pageImage(0), RotateRight(loaded[0]));
        EXPECT_EQ(*form->document().pageImage(1), loaded[1]);
    } // left without ending the session, as a crash would

    const RecoveredSession session = ReadSession(FindOrphanSessions().at(0).folder, true);
    ASSERT_EQ(session.pages.size(), 2u);
    // The page was turned, yet its file still holds the JPEG's own bytes and the unturned size.
    // The turn is kept apart in the session's turns and applied when the page is loaded.
    EXPECT_EQ(
        test::ReadFileBytes(session.pages[0].path.toStdString()),
        EncodeJpegPageFile({loaded[0].width(), loaded[0].height(), loaded[0].layout()}, jpeg));
    EXPECT_EQ(test::ReadFileBytes(session.pages[1].path.toStdString()), EncodePageFile(loaded[1]));
    EXPECT_EQ(*PageStore::LoadPage(session.pages[0].path, session.pages[0].turns),
              RotateRight(loaded[0]));
    EXPECT_EQ(*PageStore::LoadPage(session.pages[1].path, 0), loaded[1]);
}

TEST_F(Sessions, SavePdfReadsStoredPagesBackAndEndsTheSessionWhenCleared) {
    auto form = window();
    // Eight pages 50 to 57 wide and 70 high, one-bit and colour in turn, so a page's size in the
    // PDF tells which one it is.
    for (unsigned i = 0; i < 8; ++i) {
        form->document().deliverPage(Page(i % 2 == 0, 50 + static_cast<int>(i), 70, i),
                                     PagePlace::End);
    }
    form->document().selectPage(1);
    form->document().rotateSelectedLeft();
    form->document().waitForStoredWrites();
    ASSERT_EQ(form->document().pageSource(0).memory, nullptr); // only on disk
    // Set after the window was made, and the empty document expected below depends on the window
    // seeing it.
    values.autoclear = true;
    const std::string pdf = dir.file("stored.pdf").string();
    prompts.saveFiles = {QString::fromStdString(pdf)};
    form->SpeedButton2Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->saving(); }, 60000));
    EXPECT_EQ(test::QpdfCheck(pdf), "");
    const std::vector<std::string> images = test::ListImages(pdf);
    ASSERT_EQ(images.size(), 8u);
    EXPECT_EQ(images[1].substr(0, 5), "70x51"); // the turned page
    EXPECT_EQ(form->document().count(), 0);
    form->document().waitForStoredWrites();
    // The window is still open, so it is the clearing after the save that removed the session
    // folder, not the window's end.
    EXPECT_EQ(QDir(SessionsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);
}

TEST_F(Sessions, RecoverCommandListsAndWritesTheSession) {
    // Takes its arguments by value because it puts the program and the command in front of them.
    const auto run = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {FOLVANE_BINARY, "recover"});
        return test::RunProgram(arguments);
    };
    // Exit code 1 means there was nothing to recover, and 2 that the command line asks for nothing
    // that can be done, as with no arguments at all.
    EXPECT_EQ(run({"--list"}).exitCode, 1); // none yet
    EXPECT_EQ(run({"-o", dir.file("none.pdf").string()}).exitCode, 1);
    EXPECT_EQ(run({}).exitCode, 2);
    leaveSession();
    const test::ProgramResult listed = run({"--list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.output.find("\t3 pages"), std::string::npos) << listed.output;
    const std::string pdf = dir.file("recovered.pdf").string();
    const test::ProgramResult written = run({"-o", pdf});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_EQ(test::QpdfCheck(pdf), "");
    const std::vector<std::string> images = test::ListImages(pdf);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[1].substr(0, 5), "50x30"); // the turned colour page
    EXPECT_EQ(FindOrphanSessions().size(), 1u); // kept for the window
    const std::string folder = FindOrphanSessions().at(0).folder.toStdString();
    // Works because the run before left the session in place: a folder named outright gives the
    // same result as letting the command find it.
    EXPECT_EQ(run({folder, "-o", dir.file("named.pdf").string()}).exitCode, 0);
    EXPECT_EQ(run({dir.file("nothing").string(), "-o", pdf}).exitCode, 1);
}

// A session folder spoilt in the ways a crash, a full disk or a hostile user leave one: nothing
// hangs, the pages that are still whole are offered and written, what is lost is told, and the
// folder is kept as long as it holds page files.
TEST_F(Sessions, ADamagedSessionIsOfferedWithWhatItsFilesStillHold) {
    namespace fs = std::filesystem;
    // A run that hangs is stopped by timeout after 60 seconds and ends with code 124, so it fails
    // the exit code checks instead of blocking the whole test.
    const auto run = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"timeout", "60", FOLVANE_BINARY, "recover"});
        return test::RunProgram(arguments);
    };
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
    // does. The lambda returns nothing, as ASSERT_EQ requires.
    const auto replaceWithFifo = [](const fs::path& path) {
        fs::remove_all(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    // /dev/zero never ends, so a reader that followed the link and read to the end would not come
    // back.
    const auto replaceWithLink = [](const fs::path& path) {
        fs::remove_all(path);
        fs::create_symlink("/dev/zero", path);
    };
    // The journal written again, whole and with sound records, for the pages `change` makes of
    // the ones it held.
    const auto rewriteJournal =
        [](const fs::path& path, const std::function<void(std::vector<PageDescription>&)>& change) {
            const ByteBuffer bytes = test::ReadFileBytes(path);
            std::vector<PageDescription> pages = ReplayJournal(bytes.data(), bytes.size()).pages;
            change(pages);
            ByteBuffer journal(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
            for (std::size_t i = 0; i < pages.size(); ++i) {
                JournalRecord record;
                record.op = JournalRecord::Op::Insert;
                // Each page is inserted at its own position in turn, which rebuilds the order on
                // replay. The description carries the turn as well: the second page still comes
                // out as 50x30 in the cases that use this.
                record.index = static_cast<std::int32_t>(i);
                record.page = pages[i];
                const ByteBuffer encoded = EncodeJournalRecord(record);
                journal.insert(journal.end(), encoded.begin(), encoded.end());
            }
            test::WriteFileBytes(path, journal);
        };
    // The listed count can be higher than the written one, because listing counts a page whose
    // file later proves unreadable. A first page turned into a FIFO gives 3 listed and 2 written.
    struct Case {
        const char* name;
        std::function<void(const fs::path& journal, const fs::path& firstPage)> spoil;
        int listed;             // pages offered; 0: the session is not offered
        bool journalLost;       // offered from the page files, saying order and turns may be lost
        int written;            // pages in the recovered PDF
        const char* told;       // in what the command says
        const char* secondPage; // size of the written second page (turned in the session)
    };
    // The second page's size shows what survived. 50x30 is the turned colour page with its journal
    // intact, and 30x50 the same page with its turn lost along with the journal. 16x16 is the
    // third page, moved up because the first was left out.
    const std::vector<Case> cases = {
        {"journal emptied", [](const fs::path& j, const fs::path&) { fs::resize_file(j, 0); }, 3,
         true, 3, "order and turns they were given may be lost", "30x50"},
        {"journal removed", [](const fs::path& j, const fs::path&) { fs::remove(j); }, 3, true, 3,
         "journal is missing", "30x50"},
        {"journal a FIFO", [&](const fs::path& j, const fs::path&) { replaceWithFifo(j); }, 3, true,
         3, "not a regular file", "30x50"},
        {"journal a link to a device",
         [&](const fs::path& j, const fs::path&) { replaceWithLink(j); }, 3, true, 3, "link",
         "30x50"},
        {"journal damaged in its first bytes",
         [](const fs::path& j, const fs::path&) {
             ByteBuffer bytes = test::ReadFileBytes(j);
             // One bit in the opening bytes, where the journal's magic stands; the rest of the
             // file is left as it was.
             bytes[2] ^= 1;
             test::WriteFileBytes(j, bytes);
         },
         3, true, 3, "first bytes", "30x50"},
        {"page file a FIFO", [&](const fs::path&, const fs::path& p) { replaceWithFifo(p); }, 3,
         false, 2, "Page 1 cannot be recovered", "16x16"},
        {"page file a link to a device",
         [&](const fs::path&, const fs::path& p) { replaceWithLink(p); }, 3, false, 2,
         "Page 1 cannot be recovered", "16x16"},
        {"page file a folder",
         [](const fs::path&, const fs::path& p) {
             // The name still exists but is no longer a regular file, so a test for existence
             // alone would not notice.
             fs::remove(p);
             fs::create_directory(p);
         },
         3, false, 2, "Page 1 cannot be recovered", "16x16"},
        {"page pixels damaged",
         [](const fs::path&, const fs::path& p) {
             ByteBuffer bytes = test::ReadFileBytes(p);
             bytes[bytes.size() - 2] ^= 8;
             test::WriteFileBytes(p, bytes);
         },
         3, false, 2, "Page 1 cannot be recovered", "16x16"},
        // Records that contradict the page files: the files say what their pixels are, and a
        // page without pixels is left out rather than failing the whole document.
        {"journal says the first page holds no pixels",
         [&](const fs::path& j, const fs::path&) {
             // Only the journal is changed. The page file still holds its pixels, so all three
             // pages are written.
             rewriteJournal(j, [](std::vector<PageDescription>& pages) {
                 pages[0].width = 0;
                 pages[0].height = 0;
             });
         },
         3, false, 3, "3 pages written", "50x30"},
        {"journal holds a page without an image",
         [&](const fs::path& j, const fs::path&) {
             rewriteJournal(j, [](std::vector<PageDescription>& pages) {
                 // Only the id is set, so the page is counted in the list, making 4, but has
                 // nothing to write, leaving 3 in the PDF.
                 PageDescription empty;
                 empty.id = 99;
                 pages.push_back(empty);
             });
         },
         4, false, 3, "holds no image and is left out", "50x30"},
        {"page file a FIFO, journal emptied",
         [&](const fs::path& j, const fs::path& p) {
             fs::resize_file(j, 0);
             replaceWithFifo(p);
         },
         3, true, 2, "Page 1 cannot be recovered", "16x16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        leaveSession();
        const QString folder = FindOrphanSessions().at(0).folder;
        const fs::path journal = fs::path(folder.toStdString()) / "journal";
        // The first page's path is read while the journal is still whole, before the spoiling
        // function runs, so that it names the first page even in the cases that go on to empty the
        // journal.
        c.spoil(journal, ReadSession(folder).pages.at(0).path.toStdString());

        const test::ProgramResult listed = run({"--list"});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        EXPECT_NE(listed.output.find("\t" + std::to_string(c.listed) + " pages"), std::string::npos)
            << listed.output;
        // The warning is checked in both directions: it has to appear when the journal is lost and
        // stay away when only a page file is damaged.
        EXPECT_EQ(listed.output.find("order and turns may be lost") != std::string::npos,
                  c.journalLost)
            << listed.output;
        // Listing must leave a session that still holds page files where it is; the end of the
        // test shows the opposite case.
        ASSERT_TRUE(QFileInfo::exists(folder));

        const std::string pdf = dir.file("recovered.pdf").string();
        const test::ProgramResult written = run({"-o", pdf});
        // A lost page does not make the command fail. It still ends with 0, and the loss is told
        // only in its output.
        ASSERT_EQ(written.exitCode, 0) << written.output;
        EXPECT_NE(written.output.find(c.told), std::string::npos) << written.output;
        const std::vector<std::string> images = test::ListImages(pdf);
        ASSERT_EQ(images.size(), static_cast<std::size_t>(c.written));
        EXPECT_EQ(images[1].substr(0, 5), c.secondPage);

        prompts = test::ScriptedPrompts();
        prompts.answers = {Prompts::Answer::Discard};
        auto form = window();
        // The command left the session in place, so the window has the same damaged folder to
        // offer.
        form->offerRecovery();
        ASSERT_EQ(prompts.questions.size(), 1);
        EXPECT_EQ(prompts.questions[0].contains("order and turns may be lost"), c.journalLost)
            << prompts.questions[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder)); // the user's Discard, and only that
        form.reset();
        // leaveSession() appends to left, so the copies of this round are dropped before the next.
        left.clear();
    }
    // A session whose journal is gone and that holds no page is nothing to offer or keep.
    leaveSession();
    const QString folder = FindOrphanSessions().at(0).folder;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        // Removes the journal and the page files and leaves only the lock file in the folder.
        if (file.fileName() != "lock") {
            QFile::remove(file.absoluteFilePath());
        }
    }
    EXPECT_EQ(run({"--list"}).exitCode, 1);
    // The listing above is the only thing that ran since the files were removed, so --list itself
    // clears away a session with nothing in it.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// The strip with a document of its own.
class Strip : public ::testing::Test {
protected:
    // Four pages 40 to 43 wide and 60 high, with no store attached. The view is given its size and
    // shown so that its rows have places on the screen for centreOf() to find.
    void SetUp() override {
        for (unsigned i = 0; i < 4; ++i) {
            document.deliverPage(Page(i % 2 == 0, 40 + static_cast<int>(i), 60, i), PagePlace::End);
        }
        view.resize(600, 200);
        view.setThumbnailSize({100, 160});
        view.show();
    }
    // Ids go with their pages when these are moved, so two of these lists show exactly which page
    // went where.
    std::vector<PageId> order() const {
        std::vector<PageId> ids;
        for (int i = 0; i < document.count(); ++i) {
            ids.push_back(document.pageId(i));
        }
        return ids;
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&view, static_cast<Qt::Key>(key), modifiers);
    }
    // Sent straight to the viewport and handled before this returns. The buttons are those held
    // after the event, so a release passes none while a move in a drag passes the left one.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    QPoint centreOf(int row) const { return view.visualRect(document.index(row)).center(); }

    PageDocument document;
    // Declared after the document it shows, so that it is destroyed first.
    ThumbnailView view{document};
};

TEST_F(Strip, ArrowsSelectAndControlArrowsMoveTheSelectedPage) {
    const std::vector<PageId> before = order();
    // Delivering pages leaves one selected; with none selected, the right arrow starts at the
    // first page.
    document.deselect();
    key(Qt::Key_Right);
    EXPECT_EQ(document.selectedIndex(), 0);
    key(Qt::Key_Left);
    EXPECT_EQ(document.selectedIndex(), 0); // the first page stays
    key(Qt::Key_Right);
    EXPECT_EQ(document.selectedIndex(), 1);
    key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(document.selectedIndex(), 2); // the selection goes with the page
    EXPECT_EQ(order(), (std::vector<PageId>{before[0], before[2], before[1], before[3]}));
    // The page moved to index 2 goes to 1, then to 0, and the third key finds it at the front.
    // That leaves the old second page first and the others in their old order.
    key(Qt::Key_Left, Qt::ControlModifier);
    key(Qt::Key_Left, Qt::ControlModifier);
    key(Qt::Key_Left, Qt::ControlModifier); // already first: nothing
    EXPECT_EQ(order(), (std::vector<PageId>{before[1], before[0], before[2], before[3]}));
    EXPECT_EQ(document.selectedIndex(), 0);
}

TEST_F(Strip, ADraggedThumbnailMovesItsPage) {
    const std::vector<PageId> before = order();
    mouse(QEvent::MouseButtonPress, centreOf(0), Qt::LeftButton);
    mouse(QEvent::MouseMove, centreOf(1), Qt::LeftButton);
    // While the drag is under way, dropRow() gives the row under the pointer where the page would
    // land; after the release it is empty again.
    EXPECT_EQ(view.dropRow(), 1);
    mouse(QEvent::MouseMove, centreOf(2), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, centreOf(2), Qt::NoButton);
    // The page from row 0 lands in row 2, and the two it passed each move up by one.
    EXPECT_EQ(order(), (std::vector<PageId>{before[1], before[2], before[0], before[3]}));
    EXPECT_EQ(document.selectedIndex(), 2);
    EXPECT_EQ(view.dropRow(), std::nullopt);
    // A click without a drag only selects.
    mouse(QEvent::MouseButtonPress, centreOf(3), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, centreOf(3), Qt::NoButton);
    EXPECT_EQ(order(), (std::vector<PageId>{before[1], before[2], before[0], before[3]}));
    EXPECT_EQ(document.selectedIndex(), 3);
}

TEST_F(Strip, ThumbnailsAreDrawnFromStoredPagesAtTheScreensDensityAndRedrawnAfterATurn) {
    test::TempDir dir;
    // The four pages from SetUp() were delivered before there was a store. Page 0 is one of them,
    // so the check below shows that they are written to it too.
    document.attachStore(std::make_shared<PageStore>(QtPath(dir.file("sessions"))));
    for (unsigned i = 0; i < 5; ++i) {
        document.deliverPage(Page(false, 20, 20, 10 + i), PagePlace::End);
    }
    document.waitForStoredWrites();
    EXPECT_EQ(document.pageSource(0).memory, nullptr); // written and let go of
    // thumbnail() gives null until the picture is drawn, so it is asked again while qWait() lets
    // events run, up to 500 times 5 milliseconds, about 2.5 seconds.
    const auto ready = [&](int row) {
        const QPixmap* pixmap = nullptr;
        for (int i = 0; i < 500 && pixmap == nullptr; ++i) {
            pixmap = view.thumbnail(row);
            QTest::qWait(5);
        }
        return pixmap;
    };
    const QPixmap* first = ready(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->devicePixelRatio(), view.devicePixelRatioF());
    EXPECT_LT(first->width(), first->height()); // 40 x 60, upright
    document.selectPage(0);
    document.rotateSelectedRight();
    EXPECT_EQ(view.thumbnail(0), nullptr); // a new revision: drawn again
    const QPixmap* turned = ready(0);
    ASSERT_NE(turned, nullptr);
    // The 40x60 page is now 60x40, so a picture left over from before the turn would fail here.
    EXPECT_GT(turned->width(), turned->height());
    // The folder is a local of this test and goes before the fixture's document does, so the store
    // has to be done with its files by now.
    document.clear();
    document.waitForStoredWrites();
}

TEST_F(Strip, ThumbnailsShowThePagesColours) {
    // Red above blue, so that swapped channels or a page turned over both show.
    PageImage page(30, 40, PixelLayout::Bgr24);
    for (std::int32_t y = 0; y < page.height(); ++y) {
        std::uint8_t* row = page.row(y);
        for (std::int32_t x = 0; x < page.width(); ++x) {
            const bool top = y < page.height() / 2;
            row[3 * x] = top ? 0 : 255;     // blue
            row[3 * x + 1] = 0;             // green
            row[3 * x + 2] = top ? 255 : 0; // red
        }
    }
    DecodedPage delivered;
    delivered.image = std::move(page);
    // Its place is at the end, after the four pages from SetUp(), so the index is 4.
    const int index = document.deliverPage(std::move(delivered), PagePlace::End);
    const QPixmap* pixmap = nullptr;
    for (int i = 0; i < 500 && pixmap == nullptr; ++i) {
        pixmap = view.thumbnail(index);
        QTest::qWait(5);
    }
    ASSERT_NE(pixmap, nullptr);
    const QImage drawn = pixmap->toImage();
    // Sampled at a quarter and three quarters of the height, well away from the edge between the
    // colours, where scaling may blend them.
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 4), QColor(255, 0, 0));
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 3 * drawn.height() / 4), QColor(0, 0, 255));
}

} // namespace
} // namespace folvane
