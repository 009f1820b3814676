// The segmentation trick's encoder and decoder: piece records in the header
// stream, one trick chain per group.
#include "tricks/segmentation/segmentation_trick.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "base/trick_parameter.h"
#include "tricks/coding_context.h"
#include "tricks/segmentation/group_trick_texts.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"

namespace {

// How deep the current thread is inside segmentations; a damaged header of
// nested starts would otherwise recurse until the stack runs out.
thread_local int t_segmentationDepth = 0;

struct NestingLevel {
    NestingLevel() {
        if (t_segmentationDepth >= kDeepestSegmentation)
            fatalError<ErrorText::segmentationTooDeep>(kDeepestSegmentation);
        ++t_segmentationDepth;
    }
    ~NestingLevel() { --t_segmentationDepth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};

// Owns the groups of a search until they are emitted.
struct GroupsHolder {
    Segment* groups;
    ~GroupsHolder() { releaseGroups(groups); }
};

// Owns a stream list under construction, so that a fatal error inside a
// group's trick chain leaves nothing behind.
struct ListHolder {
    StreamBuffer* head = nullptr;
    ~ListHolder() { delete head; }
    StreamBuffer* release() {
        StreamBuffer* list = head;
        head = nullptr;
        return list;
    }
};

[[noreturn]] void failDamagedHeader() { fatalError<ErrorText::damagedSegmentationHeader>(); }

uint32_t readHeaderNumber(StreamBuffer* header) {
    if (header->room < 4)
        failDamagedHeader();
    return header->getBE32();
}

int readHeaderFlag(StreamBuffer* header) {
    const int flag = header->getByte();
    if (flag < 0)
        failDamagedHeader();
    return flag;
}

// Where a piece goes in the restored data.
struct PiecePlace {
    uint64_t start;
    uint32_t length;
};

// The pieces cover the data exactly once: nothing is left undefined or written twice.
bool coverExactly(std::vector<PiecePlace> pieces, uint64_t total) {
    std::sort(pieces.begin(), pieces.end(), [](const PiecePlace& a, const PiecePlace& b) { return a.start < b.start; });
    uint64_t end = 0;
    for (const PiecePlace& piece : pieces) {
        if (piece.start != end)
            return false;
        end += piece.length;
    }
    return end == total;
}

// Restores one group through the trick chain; its streams are bounded by
// the group's length, not the whole data's.
StreamBuffer* decodeGroup(CodingContext& context, FILE* archive, int64_t groupLength, const ChainCalls& chain) {
    struct LengthScope {
        CodingContext& context;
        int64_t saved;
        ~LengthScope() { context.decodeLength = saved; }
    } scope{context, context.decodeLength};
    if (context.decodeLength >= 0)
        context.decodeLength = groupLength;
    return chain.decodeChain(context, archive);
}

}  // namespace

StreamBuffer* emitGroups(CodingContext& context, const uint8_t* data, const Segment* groups, const ChainCalls& chain) {
    StreamBuffer* header = context.header;
    ListHolder output;
    StreamBuffer** tail = &output.head;
    // Gaps are counted from the end of the previous piece of the same group,
    // and for a group's first piece from the end of the previous group's first piece.
    uint32_t reference = 0;
    for (const Segment* group = groups; group != nullptr; group = group->next) {
        // The group's list joins the output once its trick is done; until
        // then the trick keeps it in `current`, whose head it replaces.
        ListHolder current;
        current.head = new StreamBuffer(group->groupLength, 128, nullptr);
        StreamBuffer* buffer = current.head;
        for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece) {
            header->putBE32(piece->length);
            header->putBE32(piece->start - reference);
            buffer->putBlock(data + piece->start, static_cast<int32_t>(piece->length));
            reference = piece->start + piece->length;
            header->putByte(piece->nextPiece != nullptr ? 1 : 0);
        }
        buffer->trimAndRewind();
        chain.encodeChain(context, group->trickText, current.head);
        *tail = current.release();
        header->putByte(group->next != nullptr ? 1 : 0);
        reference = group->start + group->length;
        while (*tail != nullptr)
            tail = &(*tail)->next;
    }
    return output.release();
}

const char* encodeSegmentation(CodingContext& context, const char* text, StreamBuffer*& list,
                               const ChainCalls& chain) {
    const NestingLevel level;
    const int shift = static_cast<int>(parseTrickParameter(text, kSegmentationLevelRange)) + 2;
    StreamBuffer* input = list;
    const uint32_t length = static_cast<uint32_t>(input->capacity);
    context.header->putBE32(length);
    GroupsHolder search{
        findGroups(input->begin(), length, shift, [&context](char mark) { putMark(context, mark); }, context.pool)};
    text = assignGroupTrickTexts(text, search.groups);

    list = listTakesPlaceOf(emitGroups(context, input->begin(), search.groups, chain), input);
    return text;
}

StreamBuffer* decodeSegmentation(CodingContext& context, FILE* archive, const ChainCalls& chain) {
    const NestingLevel level;
    StreamBuffer* header = context.header;
    const uint32_t total = readHeaderNumber(header);
    // The total is the length being restored: the entry's, or the group's
    // around a nested segmentation.
    if (total > kMaxFileLength || (context.decodeLength >= 0 && total != context.decodeLength))
        failDamagedHeader();
    ListHolder output;
    output.head = new StreamBuffer(total, 128, nullptr);
    uint8_t* restored = output.head->begin();

    std::vector<PiecePlace> places;
    uint64_t written = 0;
    uint64_t reference = 0;
    int moreGroups;
    do {
        const size_t firstPiece = places.size();
        uint64_t groupBytes = 0;
        int morePieces;
        do {
            const uint32_t length = readHeaderNumber(header);
            const uint32_t gap = readHeaderNumber(header);
            const uint64_t start = reference + gap;
            if (start + length > total)
                failDamagedHeader();
            places.push_back(PiecePlace{start, length});
            reference = start + length;
            groupBytes += length;
            morePieces = readHeaderFlag(header);
        } while (morePieces != 0);
        if (written + groupBytes > total)
            failDamagedHeader();

        StreamBuffer* group = decodeGroup(context, archive, static_cast<int64_t>(groupBytes), chain);
        const int32_t groupLength = group->capacity;
        if (static_cast<uint64_t>(groupLength) != groupBytes) {
            delete group;
            fatalError<ErrorText::damagedSegmentationGroup>(groupLength, static_cast<unsigned long long>(groupBytes));
        }
        const uint8_t* source = group->begin();
        for (size_t i = firstPiece; i < places.size(); ++i) {
            std::memcpy(restored + places[i].start, source, places[i].length);
            source += places[i].length;
        }
        delete group;
        written += groupBytes;
        reference = places[firstPiece].start + places[firstPiece].length;
        moreGroups = readHeaderFlag(header);
    } while (moreGroups != 0);

    if (!coverExactly(places, total))
        failDamagedHeader();
    StreamBuffer* data = output.release();
    data->cursor = data->begin() + written;
    data->room = data->capacity - static_cast<int32_t>(written);
    data->trimAndRewind();
    return data;
}
