#pragma once

#include "codecs/ByteBuffer.h"
#include "codecs/PageImageView.h"
#include "pdf/PageParams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace folvane {

// What a session's journal knows of one page: its stored pixels (a file in the session folder,
// or none when they could never be written), the quarter turns clockwise to apply to them, and
// its record.
struct JournalPage {
    std::uint64_t id = 0;
    std::string file;       // empty: the page was never stored
    std::int32_t width = 0; // of the stored pixels, before the turns
    std::int32_t height = 0;
    PixelLayout layout = PixelLayout::OneBit;
    int turns = 0; // 0 to 3
    PageParams params;
};

// One change of the document, as the journal records it.
struct JournalRecord {
    enum class Op : std::uint8_t {
        Insert = 1, // `page` in front of `index`
        Image = 2,  // `page.id` has new stored pixels (file, size, layout); turns start again
        Turn = 3,   // `page.id` is now turned `page.turns` times
        Delete = 4, // `page.id` is gone
        Move = 5,   // the page at `index` moves to `to`
        Clear = 6,  // every page is gone
    };
    Op op = Op::Insert;
    std::int32_t index = 0;
    std::int32_t to = 0;
    JournalPage page;
};

// A record as it is appended to the journal: its length, a CRC-32 of its contents, the contents.
ByteBuffer EncodeJournalRecord(const JournalRecord& record);

// Applies one change to a list of pages; false (nothing changed) when the change does not fit
// the list, which only a damaged journal gives.
bool ApplyJournalRecord(std::vector<JournalPage>& pages, const JournalRecord& record);

// The document a journal describes, replayed from its first record up to the first one that is
// cut short, fails its check or does not fit; `problem` then says what ended the replay.
struct JournalReplay {
    std::vector<JournalPage> pages;
    std::size_t records = 0;   // records applied
    std::size_t goodBytes = 0; // length of the journal up to the end of the last of them
    std::string problem;       // empty when the whole journal was read
};
JournalReplay ReplayJournal(const std::uint8_t* bytes, std::size_t size);

// The file name of the journal in a session folder, and the magic bytes it starts with.
inline constexpr const char* kJournalFileName = "journal";
inline constexpr char kJournalMagic[8] = {'F', 'V', 'J', 'R', 'N', 'L', '1', '\n'};

} // namespace folvane
