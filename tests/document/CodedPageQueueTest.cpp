/*
 * Checks that a queue coding pages with a worker pool writes the same bytes as the pipelined save,
 * and that a page which cannot be coded fails the write with its number in the message. The pages
 * built here have widths that tell their index, and the recognisers read that width to decide when
 * to wait or throw. Pages go in through add, in order, and both the records and the failures come
 * out of write. The finishing order is forced with a mutex and a condition variable, not left to
 * chance.
 */
#include "document/CodedPageQueue.h"

#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace folvane {
namespace {

// 1-bit and colour pages of different widths, so that a recogniser can tell them apart.
struct Pages {
    std::vector<SharedPageImage> images;
    std::vector<PageParams> records;

    // Page i is 40 + 9 * i wide, so five pages are 40, 49, 58, 67 and 76 wide. Even indexes are
    // 1-bit with G4 and odd ones colour with JPEG. The count must be at least 1, because the first
    // record is given a Creator.
    explicit Pages(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto width = static_cast<std::int32_t>(40 + 9 * i);
            const auto seed = static_cast<unsigned>(i);
            images.push_back(std::make_shared<const PageImage>(
                i % 2 == 0 ? test::RandomOneBitPage(width, 60, seed)
                           : test::RandomColourPage(width, 60, seed)));
            PageParams params;
            params.PageCompression = i % 2 == 0 ? CompressG4 : CompressJpeg;
            params.JpegQuality = 50;
            params.PaperWidth = 612;
            params.PaperHeight = 792;
            records.push_back(params);
        }
        records.front().Creator = "Folvane (test)";
    }

    PipelinePage page(std::size_t i) const { return PipelinePage::Of(images[i], records[i]); }
    // Undoes the constructor's width formula: a width of 49 gives (49 - 40) / 9 = 1. It holds only
    // for images made by this struct.
    std::size_t indexOf(const PageImageView& pixels) const {
        return static_cast<std::size_t>((pixels.width - 40) / 9);
    }
};

// One line naming the page, so that a page's text written with another page's image shows.
PageText TextNaming(const PageImageView& pixels) {
    PageText text{pixels.width, pixels.height, {}};
    TextLine line;
    line.words.push_back(
        TextWord{"width" + std::to_string(pixels.width), 0, 0, pixels.width, pixels.height});
    text.lines.push_back(line);
    return text;
}

// The pipelined save of the same pages, one unit a page, with the same recogniser.
ByteBuffer WrittenByThePipeline(const Pages& pages, const PageRecogniser& recognise) {
    PdfPipelineJob job;
    job.unitPages.assign(pages.images.size(), 1);
    job.readUnit = [&pages](std::size_t unit) { return std::vector{pages.page(unit)}; };
    job.describePage = [](std::size_t unit, std::size_t) {
        return "page " + std::to_string(unit + 1);
    };
    job.recognise = recognise;
    WorkerPool pool(1);
    MemoryOutputStream out;
    WritePdfPipeline(out, job, pool);
    return out.bytes();
}

TEST(CodedPageQueue, WritesThePagesInTheOrderTheyCameWhicheverIsCodedFirst) {
    test::FixedMoment moment;
    const Pages pages(5);
    const PageRecogniser plain = [](const PageImageView& pixels, const PageParams&) {
        return TextNaming(pixels);
    };
    // The first page is done last: its recognition waits until every other page is done.
    std::mutex mutex;
    std::condition_variable done;
    std::size_t others = 0;
    const PageRecogniser firstLast = [&](const PageImageView& pixels, const PageParams&) {
        // Waiting gives the mutex up, so the other recognitions can take it and count themselves.
        // The limit of 20 seconds turns a queue that never runs them into a failed expectation
        // instead of a hang.
        std::unique_lock lock(mutex);
        if (pages.indexOf(pixels) == 0) {
            EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return others == pages.images.size() - 1; }));
        } else {
            ++others;
            done.notify_all();
        }
        return TextNaming(pixels);
    };
    // A single worker could be held by the first page's wait while the other pages still needed
    // it. The mutex, condition and counter are declared before the pool and the queue, so they
    // outlive both.
    WorkerPool pool(3);
    CodedPageQueue queue(pool, firstLast);
    for (std::size_t i = 0; i < pages.images.size(); ++i) {
        queue.add(pages.page(i));
    }
    MemoryOutputStream out;
    const std::vector<PageParams> records = queue.write(out);
    // Both recognisers return the same text for a page, so the bytes can differ only through the
    // way of saving.
    EXPECT_EQ(out.bytes(), WrittenByThePipeline(pages, plain));
    ASSERT_EQ(records.size(), pages.images.size());
    EXPECT_EQ(records[0].PageCompression, CompressG4);
    EXPECT_EQ(records[1].PageCompression, CompressJpeg);
}

TEST(CodedPageQueue, APageThatCannotBeCodedFailsTheWriteNamingIt) {
    const Pages pages(4);
    struct Case {
        const char* what;
        std::function<void(PipelinePage&)> spoil; // done to the second page
        PageRecogniser recognise;
        std::string message;
    };
    const PageRecogniser failsOnTheSecond = [&](const PageImageView& pixels, const PageParams&) {
        // Index 1 is the page 49 wide; the expected message says page 2 because it counts from 1.
        if (pages.indexOf(pixels) == 1) {
            throw std::runtime_error("the text cannot be read");
        }
        return TextNaming(pixels);
    };
    const std::vector<Case> cases = {
        {"a record the writer refuses", [](PipelinePage& page) { page.params.PaperWidth = 0; },
         nullptr, "page 2: the paper of a page must be at least 1 point wide and high"},
        {"no pixels", [](PipelinePage& page) { page.owner.reset(); }, nullptr,
         "page 2: the page has no image"},
        {"its text", [](PipelinePage&) {}, failsOnTheSecond, "page 2: the text cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerPool pool(2);
        CodedPageQueue queue(pool, c.recognise);
        for (std::size_t i = 0; i < pages.images.size(); ++i) {
            // Spoiling changes this local page and not the shared fixture, so the next case starts
            // from good pages.
            PipelinePage page = pages.page(i);
            if (i == 1) {
                c.spoil(page);
            }
            // This stands outside the try block: the failure is expected from write, and an
            // exception thrown here would fail the test.
            queue.add(std::move(page));
        }
        MemoryOutputStream out;
        try {
            queue.write(out);
            ADD_FAILURE() << "no failure";
        } catch (const PipelineError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_TRUE(out.bytes().empty()); // nothing of the file is written
    }
}

} // namespace
} // namespace folvane
