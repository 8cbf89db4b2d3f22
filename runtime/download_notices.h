#pragma once

#include <memory>

#include "platform/web_services.h"

namespace lv::runtime {

// How the user hears of downloads: their progress on the application's
// launcher in the dock, and a desktop notification when one is saved (with
// "Open" and "Show in Folder") or fails (with the reason).
std::shared_ptr<platform::DownloadObserver> download_notices(const std::string& desktop_entry);

}  // namespace lv::runtime
