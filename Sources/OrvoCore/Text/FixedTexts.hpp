#pragma once
// The whole text table: every fixed user-visible text of Orvo Clean, one header
// per area under Fixed/. Each value is the final English text, character for
// character: "…", "—", "–", "·", "›", curly quotes and leading spaces are part
// of the text (callers append the leading-space members to another text).
// Constants live in the program image: no initialisation at run time, safe from
// any thread.
//
// Members whose plain name is taken by a text-building function of the table
// (S.hpp) carry a trailing underscore.
//
// Only the table's own tests include this header whole; product code includes
// the areas it shows, so a changed text rebuilds only the screens that show it.

#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "OrvoCore/Text/Fixed/AllTools.hpp"
#include "OrvoCore/Text/Fixed/AppPermissions.hpp"
#include "OrvoCore/Text/Fixed/AppUpdates.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/FileList.hpp"
#include "OrvoCore/Text/Fixed/Helper.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/MailAttachments.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/PhotosLibrary.hpp"
#include "OrvoCore/Text/Fixed/Privacy.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Reminder.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/Fixed/Settings.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"
#include "OrvoCore/Text/Fixed/Uninstall.hpp"
#include "OrvoCore/Text/Fixed/UserJunk.hpp"
#include "OrvoCore/Text/Fixed/WipeDown.hpp"
