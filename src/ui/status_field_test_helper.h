#pragma once
// For tests only: how the status fields of this process put their texts on screen.

namespace talo::ui
{

class StatusFieldTestHelper
{
public:
    StatusFieldTestHelper() = delete;

    // Paints drawn from a finished picture rather than laid out anew, since the start.
    static int facePaints();
    // Texts put on screen straight from their picture, without a paint event, since the start.
    static int directShows();
};

} // namespace talo::ui
