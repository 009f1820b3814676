// Releasing the groups a search delivered.
#include "tricks/segmentation/segment.h"

// Walks the groups and their pieces, saving each link first because deleting a group's first piece
// also destroys its `next`.
void releaseGroups(Segment* groups) {
    while (groups != nullptr) {
        Segment* nextGroup = groups->next;
        for (Segment* piece = groups; piece != nullptr;) {
            Segment* following = piece->nextPiece;
            delete piece;
            piece = following;
        }
        groups = nextGroup;
    }
}
