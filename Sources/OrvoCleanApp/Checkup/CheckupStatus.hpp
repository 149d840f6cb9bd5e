#pragma once
// The status line of a check-up card, from the card alone; Qt-free.

#include "OrvoCore/Session/Checkup.hpp"

#include <string>

namespace orvo {

std::string checkupCardStatus(const Checkup::Card& card);

} // namespace orvo
