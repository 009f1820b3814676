// Progress marks of the segmentation search.
#include "tricks/segmentation/segment_search.h"

#include <atomic>
#include <mutex>

namespace {

// Position in "|/-\", kept across searches and entries; entries coded at
// the same time share it.
std::atomic<unsigned> g_progressMarkPosition{0};
// Keeps a mark and its backspace together when pieces are split at the same time.
std::mutex g_progressMarkLock;

}  // namespace

void putProgressMark(const SegmentSearch& search) {
    static const char kMarks[4] = {'|', '/', '-', '\\'};
    const std::lock_guard<std::mutex> lock(g_progressMarkLock);
    const char mark = kMarks[g_progressMarkPosition.fetch_add(1) & 3];
    if (search.marks) {
        search.marks(mark);
        search.marks('\b');
    }
}
