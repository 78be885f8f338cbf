#pragma once

namespace folvane {

// How the process's allocator deals with the memory of pages that are let go. Called once, before
// the first page is read.

// For a command that codes pages from start to end and then ends: what it has held is kept for
// the pages after it. Every page's buffers are let go by one thread and taken again by another
// (the coded page by the writer, after a worker made it); handed back to the system at once, each
// page would fault its buffers in afresh, and every unmapping stops all threads to forget the
// map. The peak is the same.
void KeepFreedMemory();

// For the window, which lives on after a load or a save: the buffers of page-sized images are
// mapped for each page and given back as soon as the page is let go. Otherwise the allocator
// raises its threshold to the size of the first large page freed and keeps later pages' memory in
// each worker's own heap, where what one worker freed is of no use to another: the window then
// held a few hundred MB more than its pages while saving, and kept it afterwards.
void ReturnFreedPageMemory();

} // namespace folvane
