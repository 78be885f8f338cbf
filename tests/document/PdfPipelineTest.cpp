/*
 * Checks that a PDF written through a pool of workers matches one whose pages are coded one after
 * another: byte for byte, or pixel for pixel where large JPEG pages are coded in bands. A sample
 * document supplies both sides, once through the in-memory writer as the reference and once as a
 * job that hands out the same pages in units. Tests of limits, failures and cancelling wrap the
 * job's callbacks to count or spoil what passes through. Those callbacks can run on several
 * threads at once, so their counters are atomic or under a mutex. A job points back into its
 * sample document, which must outlive the run.
 */
#include "document/PdfPipeline.h"

#include "document/PdfFile.h"
#include "pdf/PdfStreamWriter.h"
#include "support/JpegReference.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QString>
#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace folvane {
namespace {

// A document of mixed pages: 1-bit and colour, every coding, odd sizes, wide and tall pages,
// texts on the first page; `unitPages` groups them into units as files would.
struct SampleDocument {
    std::vector<SharedPageImage> images;
    std::vector<PageParams> records;
    std::vector<std::size_t> unitPages;

    // Everything follows from the page index, so two documents with the same page count are equal
    // and a failure can be repeated.
    explicit SampleDocument(std::size_t pages = 14) {
        for (std::size_t i = 0; i < pages; ++i) {
            const auto seed = static_cast<unsigned>(i);
            // Pages 1, 4, 7 and so on are in colour, the rest 1-bit.
            const bool oneBit = i % 3 != 1;
            const auto width = static_cast<std::int32_t>(30 + 7 * i);
            const auto height = static_cast<std::int32_t>(i % 4 == 0 ? 20 : 50 + i);
            images.push_back(std::make_shared<const PageImage>(
                oneBit ? test::RandomOneBitPage(width, height, seed)
                       : test::RandomColourPage(width, height, seed)));
            PageParams params;
            // Colour pages have i % 3 == 1, so they meet only the values 1 and 4 here; 1-bit pages
            // meet 0, 2, 3 and 5.
            params.PageCompression = static_cast<TPageCompression>(i % 6);
            params.JpegQuality = 40 + static_cast<int>(i);
            params.PaperWidth = i % 2 == 0 ? 612 : 842;
            params.PaperHeight = i % 2 == 0 ? 792 : 595;
            records.push_back(params);
        }
        // Parentheses delimit literal strings in PDF syntax, which makes this text a harder case
        // than plain words.
        records.front().Creator = "\"Folvane\" (test)";
        records.front().Producer = "Kestu PDF";
        // Unit sizes run 1, 1, 3, 1, 1, 3 and so on, the last one cut to what is left. 14 pages
        // give 1, 1, 3, 1, 1, 3, 1, 1, 2, and 40 pages give 24 units. The failure tests rely on
        // this: index 4 is a unit of one page, index 5 one of three.
        for (std::size_t left = pages; left > 0;) {
            const std::size_t unit = std::min<std::size_t>(left, unitPages.size() % 3 == 2 ? 3 : 1);
            unitPages.push_back(unit);
            left -= unit;
        }
    }

    // What the writer of the whole document in memory gives, and the records it leaves.
    ByteBuffer writtenAtOnce(std::vector<PageParams>& after) const {
        // Works on a copy, since coding a page may change its record; the document stays as it was
        // for the pipelined run that follows.
        after = records;
        auto state = PDFBeginDocument();
        for (std::size_t i = 0; i < images.size(); ++i) {
            bool abort = false;
            EncoderContext context{{}, abort};
            PDFAddPage(*state, images[i]->view(), after[i], context);
        }
        MemoryOutputStream out;
        PDFEndDocument(std::move(state), out, after.front());
        return out.bytes();
    }

    // The reading callback captures this document by pointer and only reads from it, so workers
    // may call it at the same time, but the document has to live until the run is over.
    PdfPipelineJob job() const {
        PdfPipelineJob job;
        job.unitPages = unitPages;
        job.readUnit = [this](std::size_t unit) {
            // Units differ in size, so the first page is the sum of the sizes before it: unit 2
            // starts at 1 + 1 = 2 and gives pages 2 to 4.
            std::size_t first = 0;
            for (std::size_t u = 0; u < unit; ++u) {
                first += unitPages[u];
            }
            std::vector<PipelinePage> pages;
            for (std::size_t i = first; i < first + unitPages[unit]; ++i) {
                pages.push_back(PipelinePage::Of(images[i], records[i]));
            }
            return pages;
        };
        // Both numbers come in counted from zero, the page within its unit, and go out counted
        // from one: (4, 0) becomes "unit 5, page 1", the text the failure test expects.
        job.describePage = [](std::size_t unit, std::size_t page) {
            return "unit " + std::to_string(unit + 1) + ", page " + std::to_string(page + 1);
        };
        return job;
    }
};

// The worker count goes to the pool and to the options alike, replacing any count the caller set
// there. Pass null for the records when only the bytes matter.
ByteBuffer WritePipelined(const PdfPipelineJob& job, int jobs, std::vector<PageParams>* records,
                          PipelineOptions options = {}) {
    WorkerPool pool(jobs);
    MemoryOutputStream out;
    options.jobs = jobs;
    std::vector<PageParams> after = WritePdfPipeline(out, job, pool, options);
    if (records != nullptr) {
        *records = std::move(after);
    }
    return out.bytes();
}

void ExpectSameRecords(const std::vector<PageParams>& a, const std::vector<PageParams>& b) {
    // An ASSERT returns from this helper alone, which is enough to keep the loop from indexing
    // past the shorter list; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].PageCompression, b[i].PageCompression) << "page " << i + 1;
        EXPECT_EQ(a[i].BitsPerSample, b[i].BitsPerSample) << "page " << i + 1;
        EXPECT_EQ(a[i].SamplesPerPixel, b[i].SamplesPerPixel) << "page " << i + 1;
    }
}

TEST(PdfPipeline, GivesTheBytesOfTheWholeDocumentWriterWhateverTheWorkers) {
    // Holds the clock still: the files are made one after another and could otherwise differ in
    // their dates alone.
    test::FixedMoment moment;
    const SampleDocument document;
    std::vector<PageParams> expectedRecords;
    const ByteBuffer expected = document.writtenAtOnce(expectedRecords);
    // The reference is checked by itself first, since equal bytes would prove little if both files
    // were broken in the same way.
    ASSERT_EQ(test::QpdfCheckBytes(expected), "");
    for (const int jobs : {1, 2, 8}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        std::vector<PageParams> records;
        EXPECT_EQ(WritePipelined(document.job(), jobs, &records), expected);
        ExpectSameRecords(records, expectedRecords);
    }
    // A single page, and every page read ahead at once.
    const SampleDocument one(1);
    std::vector<PageParams> oneRecords;
    // Three of the four threads have no page of their own, yet the bytes must stay the writer's:
    // this page is a mere 30 by 20 pixels, unlike the large ones of the next test.
    EXPECT_EQ(WritePipelined(one.job(), 4, nullptr), one.writtenAtOnce(oneRecords));
    PipelineOptions everything;
    // More than the 14 pages there are, so the window never holds a worker back.
    everything.pagesAhead = 100;
    EXPECT_EQ(WritePipelined(document.job(), 8, nullptr, everything), expected);
}

// Threads that would otherwise idle code large pages in bands: the pool's threads that no worker
// takes when there are fewer pages than threads, and workers held back by the budget. The
// document is sound, each JPEG decodes to the pixels the writer of the whole document codes in
// one pass, and the bytes do not depend on who helped. With one worker the bytes are the
// writer's.
TEST(PdfPipeline, IdleThreadsHelpCodeLargePagesToTheSamePixels) {
    test::FixedMoment moment;
    // Swaps the small mixed pages for colour JPEG pages of 300 by 900, large enough to be coded in
    // bands, and keeps the grouping into units. Up to three pages, each unit holds a single page.
    const auto large = [](std::size_t pages) {
        SampleDocument document(pages);
        for (std::size_t i = 0; i < pages; ++i) {
            document.images[i] = std::make_shared<const PageImage>(
                test::RandomColourPage(300, 900, static_cast<unsigned>(i)));
            document.records[i].PageCompression = CompressJpeg;
        }
        return document;
    };
    // Leaves the worker count of the options at its default, unlike WritePipelined, so that the
    // pool may have threads no worker takes.
    const auto write = [](const PdfPipelineJob& job, int threads, std::uint64_t budget) {
        WorkerPool pool(threads);
        MemoryOutputStream out;
        PipelineOptions options;
        options.pixelBudget = budget;
        WritePdfPipeline(out, job, pool, options);
        return out.bytes();
    };
    const auto expectSamePixels = [](const ByteBuffer& ours, const ByteBuffer& onePass) {
        ASSERT_EQ(test::QpdfCheckBytes(ours), "");
        // Each document is extracted into its own folder, so that equal file names cannot
        // overwrite each other.
        const test::TempDir dir;
        const test::TempDir onePassDir;
        const std::vector<std::filesystem::path> images = test::ExtractImages(ours, dir, "-j");
        const std::vector<std::filesystem::path> expected =
            test::ExtractImages(onePass, onePassDir, "-j");
        ASSERT_EQ(images.size(), expected.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            const ByteBuffer jpeg = test::ReadFileBytes(images[i]);
            const ByteBuffer onePassJpeg = test::ReadFileBytes(expected[i]);
            // The coded bytes have to differ, or no band coding took place and the pixel
            // comparison below would hold without testing anything.
            EXPECT_NE(jpeg, onePassJpeg) << "page " << i + 1 << " coded in bands";
            EXPECT_TRUE(test::DecodeJpeg(jpeg).pixels == test::DecodeJpeg(onePassJpeg).pixels)
                << "page " << i + 1;
        }
    };
    std::vector<PageParams> records;

    const SampleDocument one = large(1);
    const ByteBuffer oneAtOnce = one.writtenAtOnce(records);
    // With one worker nobody can help, so the page is coded in one pass and even the bytes agree.
    EXPECT_EQ(WritePipelined(one.job(), 1, nullptr), oneAtOnce);
    {
        SCOPED_TRACE("one page, four threads");
        expectSamePixels(write(one.job(), 4, 0), oneAtOnce);
    }

    const SampleDocument three = large(3);
    const ByteBuffer threeAtOnce = three.writtenAtOnce(records);
    EXPECT_EQ(WritePipelined(three.job(), 1, nullptr), threeAtOnce);
    PdfPipelineJob oneAtATime = three.job();
    // Each unit is declared at 3 * 300 * 900 = 810,000 bytes against a budget of 1. The run must
    // still finish, so a unit larger than the whole budget has to be let in when it is alone.
    oneAtATime.unitBytes.assign(3, PixelBytesOf(PixelLayout::Bgr24, 300, 900));
    const ByteBuffer budgeted = write(oneAtATime, 2, 1); // the second worker only ever helps
    {
        SCOPED_TRACE("three pages, one at a time on two workers");
        expectSamePixels(budgeted, threeAtOnce);
    }
    // Same pages and threads under another budget: the split into bands must not follow from which
    // thread happens to be free.
    EXPECT_EQ(write(three.job(), 2, 0), budgeted) << "the same bands whoever codes them";
}

TEST(PdfPipeline, ReadsNoFurtherAheadThanAllowed) {
    const SampleDocument document(40);
    PdfPipelineJob job = document.job();
    std::mutex mutex;
    std::size_t unitsStarted = 0;
    std::size_t written = 0;
    std::size_t furthestAhead = 0;
    // Copied out before the member is replaced; a wrapper that called job.readUnit would call
    // itself.
    const auto read = job.readUnit;
    job.readUnit = [&](std::size_t unit) {
        std::size_t firstPage = 0;
        for (std::size_t u = 0; u < unit; ++u) {
            firstPage += document.unitPages[u];
        }
        {
            // Reading happens on the workers while the writing side reports progress, so both
            // callbacks take this mutex before they touch the shared counts.
            const std::lock_guard lock(mutex);
            ++unitsStarted;
            // How far the unit's first page lies beyond the pages already written.
            furthestAhead = std::max(furthestAhead, firstPage - written);
        }
        return read(unit);
    };
    PipelineOptions options;
    // The window is measured at a unit's first page. With 2 pages written, the unit starting at
    // page 2 may be read although it runs to page 4, while the next one, at page 5, waits until a
    // third page is written, since 5 - 2 is not below 3.
    options.pagesAhead = 3;
    // The argument is the total written so far, not an increment, so it is stored as it comes.
    options.pageWritten = [&](std::size_t pages) {
        const std::lock_guard lock(mutex);
        written = pages;
    };
    WritePipelined(job, 6, nullptr, options);
    EXPECT_EQ(unitsStarted, document.unitPages.size());
    EXPECT_LT(furthestAhead, 3u);
}

TEST(PdfPipeline, HoldsNoMorePixelsAtOnceThanItsBudget) {
    const SampleDocument document(24);
    PdfPipelineJob job = document.job();
    // Every unit is declared at 10 bytes whatever its real size, which makes the budget simple to
    // count in units: two take 20 of the 25, a third would need 30.
    job.unitBytes.assign(job.unitPages.size(), 10);
    std::atomic<int> reading{0};
    std::atomic<int> mostAtOnce{0};
    const auto read = job.readUnit;
    job.readUnit = [&](std::size_t unit) {
        const int now = ++reading;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let the others catch up
        auto pages = read(unit);
        --reading;
        return pages;
    };
    PipelineOptions options;
    options.pixelBudget = 25; // two units of 10 bytes
    WritePipelined(job, 6, nullptr, options);
    EXPECT_LE(mostAtOnce.load(), 2);
}

TEST(PdfPipeline, BytesHeldOnlyWhileReadingAreLetGoOnceTheUnitIsRead) {
    const SampleDocument document(24);
    PdfPipelineJob job = document.job();
    job.unitBytes.assign(job.unitPages.size(), 10);
    // A unit now weighs 10 + 10 = 20 while it is read and 10 afterwards. Under a budget of 45, two
    // may be read together (40), or one beside two already read (20 + 10 + 10 = 40). A fourth unit
    // would need 20 + 30 = 50. If the reading share were kept after the read, no more than two
    // units could ever be held.
    job.unitReadBytes.assign(job.unitPages.size(), 10);
    std::vector<std::size_t> lastPageOfUnit;
    // Turns unit sizes into page indexes across the whole document: 1, 1, 3, 1 gives 0, 1, 4, 5.
    for (std::size_t last = 0; const std::size_t pages : job.unitPages) {
        last += pages;
        lastPageOfUnit.push_back(last - 1);
    }
    // Units are held from the start of their reading until their last page is prepared.
    std::atomic<int> reading{0};
    std::atomic<int> mostReading{0};
    std::atomic<int> held{0};
    std::atomic<int> mostHeld{0};
    const auto read = job.readUnit;
    job.readUnit = [&](std::size_t unit) {
        mostHeld = std::max(mostHeld.load(), ++held);
        mostReading = std::max(mostReading.load(), ++reading);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto pages = read(unit);
        --reading;
        return pages;
    };
    // The page index here runs over the whole document, not within a unit, which is why it can be
    // looked up among the last pages.
    job.prepare = [&](PipelinePage&, std::size_t page) {
        // Much longer than the 2 ms of a read, so that units already read pile up. The exact count
        // of three expected below needs that overlap to happen; the other limit is only an upper
        // bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::find(lastPageOfUnit.begin(), lastPageOfUnit.end(), page) != lastPageOfUnit.end()) {
            --held;
        }
    };
    PipelineOptions options;
    options.pixelBudget = 45; // two units being read, or one being read and two being coded
    WritePipelined(job, 6, nullptr, options);
    EXPECT_LE(mostReading.load(), 2);
    EXPECT_EQ(mostHeld.load(), 3);
}

TEST(PdfPipeline, AFailingPageStopsTheRunAndNamesThePage) {
    const SampleDocument document(40);
    struct Case {
        const char* what;
        // Spoils what the unit read gives, or fails it.
        std::function<void(std::size_t unit, std::vector<PipelinePage>& pages)> spoil;
        std::string message;
    };
    // Index 4 is reported as unit 5. A failure of the read itself belongs to no particular page
    // and is named after the unit's first, while a record refused in coding is named after its own
    // page, here the third of three.
    const std::vector<Case> cases = {
        {"a unit that cannot be read",
         [](std::size_t unit, std::vector<PipelinePage>&) {
             if (unit == 4) {
                 throw std::runtime_error("scan.tif: not a TIFF file");
             }
         },
         "unit 5, page 1: scan.tif: not a TIFF file"},
        {"a unit too large for the memory left",
         [](std::size_t unit, std::vector<PipelinePage>&) {
             if (unit == 4) {
                 throw std::bad_alloc();
             }
         },
         "not enough memory for unit 5, page 1"},
        {"a page that cannot be coded",
         [](std::size_t unit, std::vector<PipelinePage>& pages) {
             if (unit == 5) {
                 pages.back().params.PaperWidth = 0; // a record the writer refuses
             }
         },
         "unit 6, page 3: the paper of a page must be at least 1 point wide and high"},
        {"a unit giving fewer pages than it announced",
         [](std::size_t unit, std::vector<PipelinePage>& pages) {
             // This unit has three pages, so dropping one leaves a short unit rather than an empty
             // one.
             if (unit == 5) {
                 pages.pop_back();
             }
         },
         "unit 6, page 1: gave 2 pages instead of 3; did it change while being read?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfPipelineJob job = document.job();
        std::atomic<int> reads{0};
        const auto read = job.readUnit;
        job.readUnit = [read, &reads, &c](std::size_t unit) {
            ++reads;
            std::vector<PipelinePage> pages = read(unit);
            c.spoil(unit, pages);
            return pages;
        };
        PipelineOptions options;
        // Keeps the reads countable. Nothing past the failing page is written, so with the failure
        // at page index 6 at most 6 pages are out and only units starting before page 10 can be
        // read: 6 of the 24.
        options.pagesAhead = 4;
        try {
            // Only PipelineError is caught, so the plain runtime_error and bad_alloc thrown by the
            // cases must arrive wrapped, with the place added to their message.
            WritePipelined(job, 4, nullptr, options);
            ADD_FAILURE() << "no failure";
        } catch (const PipelineError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // The workers stopped: the units beyond the window were never read.
        EXPECT_LT(reads.load(), static_cast<int>(document.unitPages.size()));
    }
}

TEST(PdfPipeline, AFailureOrACancelLeavesTheTargetAsItWas) {
    test::TempDir dir;
    const auto target = dir.file("out.pdf");
    test::WriteFileBytes(target, test::Bytes("the old file"));
    const SampleDocument document(30);

    PdfPipelineJob failing = document.job();
    const auto read = failing.readUnit;
    failing.readUnit = [read](std::size_t unit) {
        // This unit starts at page 20 of 30, so the run has work behind it when it fails.
        if (unit == 12) {
            throw std::runtime_error("bad page");
        }
        return read(unit);
    };
    std::atomic<bool> cancel{false};
    PipelineOptions cancelling;
    cancelling.cancel = &cancel;
    // Cancels from inside the run after five pages, so the flag is raised while pages are still to
    // come.
    cancelling.pageWritten = [&cancel](std::size_t pages) {
        if (pages == 5) {
            cancel = true;
        }
    };
    struct Case {
        const PdfPipelineJob* job;
        const PipelineOptions* options;
    };
    const PipelineOptions plain;
    const PdfPipelineJob good = document.job();
    for (const Case c : {Case{&failing, &plain}, Case{&good, &cancelling}}) {
        WorkerPool pool(4);
        // A cancel has to end in an exception too: a normal return would let the half-written file
        // replace the target.
        EXPECT_ANY_THROW(
            WriteFileAtomically(QString::fromStdString(target.string()), [&](OutputStream& out) {
                WritePdfPipeline(out, *c.job, pool, *c.options);
            }));
        EXPECT_EQ(test::ReadFileBytes(target), test::Bytes("the old file"));
        // Only the old file may be in the folder, which shows that no temporary file is left
        // behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
    // Shows that the second run got as far as its fifth page, and did not throw for some earlier
    // reason.
    EXPECT_TRUE(cancel);
}

TEST(PdfStreamWriter, RefusesToEndShortOfItsPages) {
    MemoryOutputStream out;
    // Two pages are announced and one is added, so finishing has to throw instead of closing a
    // file with a page missing.
    PdfStreamWriter writer(out, 2);
    PageParams params;
    bool abort = false;
    EncoderContext context{{}, abort};
    const PageImage page = test::RandomOneBitPage(8, 2, 1);
    writer.addPage(PDFCodePage(page.view(), params, context));
    EXPECT_ANY_THROW(writer.finish(params));
}

} // namespace
} // namespace folvane
