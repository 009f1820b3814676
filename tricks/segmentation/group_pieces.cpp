// Moving pieces between groups in order of position, and the bits-per-byte test of a pair.
#include "tricks/segmentation/group_pieces.h"

#include <cmath>
#include <utility>

#include "tricks/segmentation/segment.h"

namespace {

// Puts `piece` into the piece chain of `group` in order of position, joining
// it with the pieces it touches. The group's own record always holds the
// group's lowest piece.
void insertPiece(Segment* group, Segment* piece) {
    if (piece->start < group->start) {
        if (piece->start + piece->length == group->start) {
            group->start = piece->start;
            group->length += piece->length;
            delete piece;
        } else {
            piece->nextPiece = group->nextPiece;
            group->nextPiece = piece;
            std::swap(group->start, piece->start);
            std::swap(group->length, piece->length);
        }
        return;
    }
    Segment* before = group;  // the last piece that starts before `piece`
    while (before->nextPiece != nullptr && before->nextPiece->start < piece->start)
        before = before->nextPiece;
    Segment* after = before->nextPiece;
    if (before->start + before->length == piece->start) {
        before->length += piece->length;
        delete piece;
        if (after != nullptr && after->start == before->start + before->length) {
            before->length += after->length;
            before->nextPiece = after->nextPiece;
            delete after;
        }
    } else if (after != nullptr && after->start == piece->start + piece->length) {
        after->start = piece->start;
        after->length += piece->length;
        delete piece;
    } else {
        piece->nextPiece = after;
        before->nextPiece = piece;
    }
}

double bitsPerByte(const Segment* group, double unitsPerBit) {
    return static_cast<double>(group->dataCost) / (static_cast<double>(group->groupLength) * unitsPerBit);
}

}  // namespace

void takeGroup(Segment* target, Segment* source) {
    for (Segment* piece = source; piece != nullptr;) {
        Segment* following = piece->nextPiece;
        target->groupLength += piece->length;
        piece->nextPiece = nullptr;
        insertPiece(target, piece);
        piece = following;
    }
}

bool bitsPerByteApart(const Segment* a, const Segment* b, double unitsPerBit) {
    return std::fabs(bitsPerByte(a, unitsPerBit) - bitsPerByte(b, unitsPerBit)) > kLargestBitsPerByteGap;
}
