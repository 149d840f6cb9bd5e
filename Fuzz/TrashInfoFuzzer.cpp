// The Trash's info files: a reservation is dropped only when the file holds what
// the move wrote; and the writing of paths of any bytes.
#include "FuzzSupport.hpp"
#include "Platform/Trash.hpp"

using namespace orvo;
using namespace orvo::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    const auto info = fuzz::writeFile("trash/info/item.trashinfo", text);
    const auto item = fuzz::sandbox() / "trash/files/item";
    const std::string written = trashInfoText("/home/a/item", Date{7e8});
    // Written down long ago, so only the file itself decides.
    dropReservation(TrashMove{item, info}, written, Date{0});
    (void)trashInfoText(std::string(text), Date{7e8});
    (void)trashInfoFile(std::string(text));
    (void)isTrashFolderName(text);
    return 0;
}
