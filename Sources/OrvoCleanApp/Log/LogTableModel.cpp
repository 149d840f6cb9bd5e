#include "OrvoCleanApp/Log/LogTableModel.hpp"

#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {
} // namespace

LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void LogTableModel::setEntries(std::vector<LogEntry> entries) {
    beginResetModel();
    clearEntries();
    append(entries);
    refilter();
    endResetModel();
}

void LogTableModel::load(const std::function<void(const std::function<void(std::vector<LogEntry>&)>&)>& read) {
    beginResetModel();
    clearEntries();
    try {
        read([this](std::vector<LogEntry>& batch) { append(batch); });
    } catch (...) {
        clearEntries();
        refilter();
        endResetModel();
        throw;
    }
    refilter();
    endResetModel();
}

void LogTableModel::clearEntries() {
    times_.clear();
    sizes_.clear();
    modules_.clear();
    moduleNames_.clear();
    moduleIndex_.clear();
    paths_.clear();
    pathEnds_.clear();
    details_.clear();
    detailsEnds_.clear();
    detailsAreReasons_.clear();
    foldedPaths_.clear();
    foldedEnds_.clear();
    outcomes_.clear();
    visible_.clear();
    // A smaller log read after a larger one gives the memory back.
    std::string().swap(paths_);
    std::string().swap(details_);
    std::string().swap(foldedPaths_);
}

void LogTableModel::append(std::vector<LogEntry>& batch) {
    for (auto& entry : batch) {
        times_.push_back(entry.time);
        sizes_.push_back(entry.size);
        outcomes_.push_back(entry.outcome);
        // Neighbouring entries mostly come from the same tool.
        if (!modules_.empty() && moduleNames_[modules_.back()] == entry.module) {
            modules_.push_back(modules_.back());
        } else {
            auto [at, added] = moduleIndex_.try_emplace(entry.module, static_cast<uint32_t>(moduleNames_.size()));
            if (added) moduleNames_.push_back(entry.module);
            modules_.push_back(at->second);
        }
        paths_ += entry.originalPath;
        pathEnds_.push_back(paths_.size());
        appendFolded(foldedPaths_, entry.originalPath);
        foldedEnds_.push_back(foldedPaths_.size());
        if (entry.reason)
            details_ += *entry.reason;
        else if (entry.destination)
            details_ += *entry.destination;
        detailsEnds_.push_back(details_.size());
        detailsAreReasons_.push_back(entry.reason.has_value());
    }
    // The batch's memory goes before the next is read.
    std::vector<LogEntry>().swap(batch);
}

void LogTableModel::appendFolded(std::string& to, const std::string& path) {
    const size_t start = to.size();
    to.resize(start + path.size());
    char* at = to.data() + start;
    for (char c : path) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            to.resize(start);
            to += folded(path);
            return;
        }
        *at++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

void LogTableModel::setOutcome(std::optional<Outcome> outcome) {
    if (outcome == outcome_) return;
    beginResetModel();
    outcome_ = outcome;
    refilter();
    endResetModel();
}

void LogTableModel::setSearch(const QString& search) {
    std::string needle = folded(search.toStdString());
    if (needle == search_) return;
    beginResetModel();
    search_ = std::move(needle);
    refilter();
    endResetModel();
}

void LogTableModel::refilter() {
    visible_.clear();
    const std::string_view all(foldedPaths_);
    for (size_t i = 0; i < times_.size(); ++i) {
        if (outcome_ && outcomes_[i] != *outcome_) continue;
        if (!search_.empty()) {
            const size_t start = i == 0 ? 0 : foldedEnds_[i - 1];
            if (all.substr(start, foldedEnds_[i] - start).find(search_) == std::string_view::npos) continue;
        }
        visible_.push_back(i);
    }
}

std::string LogTableModel::folded(const std::string& text) {
    std::string made = text;
    for (char& c : made) {
        if (static_cast<unsigned char>(c) >= 0x80) return QString::fromStdString(text).toCaseFolded().toStdString();
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return made;
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QString LogTableModel::timeText(const Date& time) {
    // The reader's own zone and locale; the zone stored with the entry is not used.
    return QString::fromStdString(platform::abbreviatedDateAndTime(time));
}

QString LogTableModel::detailsText(const LogEntry& entry) {
    if (entry.reason) return qshown(*entry.reason);
    if (entry.destination) return QString::fromStdString(*entry.destination);
    return {};
}

QString LogTableModel::detailsText(size_t i) const {
    const auto text = textOf(details_, detailsEnds_, i);
    if (detailsAreReasons_[i]) return qshown(std::string(text));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= visible_.size()) return {};
    const size_t i = visible_[static_cast<size_t>(index.row())];
    auto path = [&] {
        const auto text = textOf(paths_, pathEnds_, i);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case time: return timeText(times_[i]);
        case tool: return QString::fromStdString(moduleNames_[modules_[i]]);
        case item: return path();
        case size: return QString::fromStdString(platform::formatByteCount(sizes_[i]));
        case result: return qshown(S::outcome(outcomes_[i]));
        case details: return detailsText(i);
        default: return {};
        }
    }
    if (role == Qt::FontRole && index.column() == size) return monospacedDigits(QApplication::font());
    if (role == Qt::ToolTipRole && index.column() == item) return path();
    return {};
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case time: return qshown(S::logTime);
    case tool: return qshown(S::logTool);
    case item: return qshown(S::logItem);
    case size: return qshown(S::colSize);
    case result: return qshown(S::logResult);
    case details: return qshown(S::logDetails);
    default: return {};
    }
}

} // namespace orvo
