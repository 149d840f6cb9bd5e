#pragma once
// Puts the storage map on the storage-map tool's page, as its results step.

#include "OrvoCleanApp/StorageMap/StorageMapServices.hpp"

namespace orvo {

class ScreenFactory;

void registerStorageMapScreen(ScreenFactory& screens, StorageMapServices services);

} // namespace orvo
