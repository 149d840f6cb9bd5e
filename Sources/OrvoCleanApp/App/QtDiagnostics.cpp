/*
 * Hands the libraries' diagnostics to Qt by installing a sink. The sink finds or makes one logging
 * category per reporting part, named "orvo." plus the part. It then writes the message at the Qt
 * level that matches its diagnostic level. Categories are made on a part's first message and kept
 * in a mutex-guarded map for the rest of the run.
 */
#include "OrvoCleanApp/App/QtDiagnostics.hpp"

#include "Platform/Diagnostics.hpp"

#include <QLoggingCategory>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvo {

namespace {

// Qt keeps a category's name as a pointer, so each name lives as long as its
// category, for the run of the program.
struct Category {
    std::string name;
    std::unique_ptr<QLoggingCategory> category;
};

// The std::less<> comparator lets find take the string_view directly. A std::string key is built
// only when a part is seen for the first time.
QLoggingCategory& categoryFor(std::string_view part) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Category>, std::less<>> categories;
    std::lock_guard lock(mutex);
    auto found = categories.find(part);
    if (found == categories.end()) {
        auto made = std::make_unique<Category>();
        made->name = "orvo." + std::string(part);
        // The category is given made->name's buffer. That buffer stays valid because the Category
        // lives on the heap and no entry is ever erased.
        made->category = std::make_unique<QLoggingCategory>(made->name.c_str());
        found = categories.emplace(std::string(part), std::move(made)).first;
    }
    return *found->second->category;
}

} // namespace

void routeDiagnosticsThroughQt() {
    diagnostics::setSink([](diagnostics::Level level, std::string_view part, std::string_view message) {
        QLoggingCategory& category = categoryFor(part);
        // noquote below keeps Qt from putting quotes around the text.
        const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
        switch (level) {
        case diagnostics::Level::debug: qCDebug(category).noquote() << text; break;
        case diagnostics::Level::info: qCInfo(category).noquote() << text; break;
        case diagnostics::Level::warning: qCWarning(category).noquote() << text; break;
        case diagnostics::Level::critical: qCCritical(category).noquote() << text; break;
        }
    });
}

} // namespace orvo
