#pragma once

#include "PageDescription.h"
#include "codecs/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace folvane {

// One change of the document, as the journal records it.
struct JournalRecord {
    enum class Op : std::uint8_t {
        Insert = 1, // `page` in front of `index`
        Image = 2,  // `page.id` has new stored pixels (file, size, layout); turns start again
        Turn = 3,   // `page.id` is now turned `page.turns` times
        Delete = 4, // `page.id` is gone
        Move = 5,   // the page at `index` moves to `to`
        Clear = 6,  // every page is gone
        Text = 7,   // `page.id`, turned `page.turns` times, has had `page.text` recognised
    };
    Op op = Op::Insert;
    std::int32_t index = 0;
    std::int32_t to = 0;
    PageDescription page;
};

// A record as it is appended to the journal: its length, a CRC-32 of its contents, the contents.
ByteBuffer EncodeJournalRecord(const JournalRecord& record);

// Applies one change to a list of pages; false (nothing changed) when the change does not fit
// the list, which only a damaged journal gives.
bool ApplyJournalRecord(std::vector<PageDescription>& pages, const JournalRecord& record);

// The document a journal describes, replayed from its first record up to the first one that is
// cut short, fails its check or does not fit; `problem` then says what ended the replay.
struct JournalReplay {
    std::vector<PageDescription> pages;
    std::size_t records = 0;   // records applied
    std::size_t goodBytes = 0; // length of the journal up to the end of the last of them
    std::string problem;       // empty when the whole journal was read
};
JournalReplay ReplayJournal(const std::uint8_t* bytes, std::size_t size);

// The file name of the journal in a session folder, and the magic bytes it starts with.
inline constexpr const char* kJournalFileName = "journal";
inline constexpr char kJournalMagic[8] = {'F', 'V', 'J', 'R', 'N', 'L', '1', '\n'};

} // namespace folvane
