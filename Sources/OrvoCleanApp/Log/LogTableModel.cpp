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
    entries_ = std::move(entries);
    // All folded paths in one buffer: a million entries make a million paths, and
    // one allocation each would cost more than the folding. A large log is folded
    // a part at a time side by side, each part into a text of its own, and the
    // texts are then laid end to end.
    const size_t count = entries_.size();
    outcomes_.resize(count);
    foldedEnds_.resize(count);
    const size_t parts = parallelParts(count, 65536);
    auto partStart = [&](size_t k) { return count / parts * k + std::min(k, count % parts); };
    std::vector<std::string> texts(parts);
    inParallel(parts, [&](size_t k) {
        std::string& text = texts[k];
        for (size_t i = partStart(k); i < partStart(k + 1); ++i) {
            outcomes_[i] = entries_[i].outcome;
            appendFolded(text, entries_[i].originalPath);
            foldedEnds_[i] = text.size();
        }
    });
    foldedPaths_.clear();
    for (size_t k = 0; k < parts; ++k) {
        const size_t base = foldedPaths_.size();
        foldedPaths_ += texts[k];
        std::string().swap(texts[k]);
        if (base > 0)
            for (size_t i = partStart(k); i < partStart(k + 1); ++i) foldedEnds_[i] += base;
    }
    refilter();
    endResetModel();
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
    for (size_t i = 0; i < entries_.size(); ++i) {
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

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= visible_.size()) return {};
    const LogEntry& entry = visibleEntry(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case time: return timeText(entry.time);
        case tool: return QString::fromStdString(entry.module);
        case item: return QString::fromStdString(entry.originalPath);
        case size: return QString::fromStdString(platform::formatByteCount(entry.size));
        case result: return qshown(S::outcome(entry.outcome));
        case details: return detailsText(entry);
        default: return {};
        }
    }
    if (role == Qt::FontRole && index.column() == size) return monospacedDigits(QApplication::font());
    if (role == Qt::ToolTipRole && index.column() == item) return QString::fromStdString(entry.originalPath);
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
