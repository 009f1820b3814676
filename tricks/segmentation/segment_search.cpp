// Progress marks of the segmentation search.
#include "tricks/segmentation/segment_search.h"

#include <atomic>

namespace {

// Position in "|/-\", kept across searches and entries; entries coded at
// the same time share it.
std::atomic<unsigned> g_progressMarkPosition{0};

}  // namespace

void putProgressMark(SegmentSearch& search) {
    static const char kMarks[4] = {'|', '/', '-', '\\'};
    const char mark = kMarks[g_progressMarkPosition.fetch_add(1) & 3];
    if (search.marks) {
        search.marks(mark);
        search.marks('\b');
    }
}
