/*
 * Finds groups of near-identical photos in a photos library and deletes chosen members through
 * that library. scan filters the library's assets and prints each candidate's analysis image. It
 * then groups the prints with SimilarPhotosScanner::similarSets and ranks each group with its
 * marks. delete_ sends every chosen id to the library in one call and logs each member under one
 * shared action id.
 */
#include "OrvoScanners/Photos/PhotosLibraryScan.hpp"

#include "OrvoCore/Text/Fixed/PhotosLibrary.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/UUID.hpp"

#include <algorithm>
#include <exception>

namespace orvo {

std::vector<std::string> PhotoSetMember::badges() const {
    std::vector<std::string> out;
    if (suggested) out.emplace_back(S::badgeSuggested);
    if (blurry) out.emplace_back(S::badgeBlurry);
    return out;
}

namespace PhotosSimilarity {

PhotosScanResult scan(PhotosLibraryAccess& library, const std::optional<std::string>& album,
                      SimilarStrictness strictness, bool includeScreenshots,
                      const std::function<void(int64_t)>& progress, const platform::FeaturePrinter& printer) {
    PhotosScanResult result;
    const auto assets = library.assets(album);
    std::vector<Analysis> analyses;
    for (const auto& asset : assets) {
        checkCancellation();
        // The limit counts successful analyses, not examined assets. Once analyses reaches
        // SmallImage::maxImages, every later asset counts as skipped, however large.
        const bool candidate = !asset.isVideo && (!asset.isScreenshot || includeScreenshots) &&
                               asset.width >= SmallImage::side && asset.height >= SmallImage::side &&
                               analyses.size() < std::size_t(SmallImage::maxImages);
        if (!candidate) {
            ++result.skipped;
            continue;
        }
        ++result.examined;
        if (progress) progress(result.examined);
        auto image = library.analysisImage(asset.id);
        // A candidate whose print fails still counts as examined but adds to no other counter.
        if (!image) {
            ++result.notDownloaded;
            continue;
        }
        auto print = printer.print(*image);
        if (!print) continue;
        analyses.push_back({asset, std::move(*print), SimilarPhotosScanner::sharpness(*image)});
    }

    // The prints point into analyses, which is not changed after this, so they stay valid.
    // similarSets returns indices into analyses.
    std::vector<const platform::FeaturePrint*> prints;
    for (const auto& a : analyses) prints.push_back(&a.print);
    for (const auto& set : SimilarPhotosScanner::similarSets(prints, SimilarPhotosScanner::threshold(strictness),
                                                             printer)) {
        std::vector<SimilarPhotosScanner::Member> members;
        for (std::size_t index : set) {
            const auto& a = analyses[index];
            members.push_back({a.sharpness, a.asset.width, a.asset.height});
        }
        const auto marks = SimilarPhotosScanner::marks(members);
        std::vector<std::size_t> order(set.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // The members are ranked by score, highest first. The stable sort keeps set order among
        // equal scores.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return marks.scores[a] > marks.scores[b]; });
        PhotoSet photoSet;
        // suggested is set by matching the keeper's asset id, not its position in the ranking.
        const std::string& keeper = analyses[set[marks.keeper]].asset.id;
        for (std::size_t k : order) {
            const auto& asset = analyses[set[k]].asset;
            photoSet.members.push_back({asset, marks.scores[k], asset.id == keeper, bool(marks.blurry[k])});
        }
        std::vector<std::string> ids;
        for (const auto& member : photoSet.members) ids.push_back(member.asset.id);
        std::sort(ids.begin(), ids.end());
        // For example, ids "b" and "a" give the id "a\x01b", so the id does not depend on member
        // order.
        for (std::size_t k = 0; k < ids.size(); ++k) photoSet.id += (k > 0 ? "\x01" : "") + ids[k];
        result.sets.push_back(std::move(photoSet));
    }
    // A set is dated by its top-scored member. An undated one counts as distantPast and goes last,
    // and equal dates keep similarSets order.
    auto dateOf = [](const PhotoSet& set) { return set.members.front().asset.date.value_or(Date::distantPast()); };
    std::stable_sort(result.sets.begin(), result.sets.end(),
                     [&](const PhotoSet& a, const PhotoSet& b) { return dateOf(a) > dateOf(b); });
    return result;
}

std::vector<LogEntry> delete_(const std::vector<PhotoSetMember>& members, PhotosLibraryAccess& library,
                              ActionLog& log) {
    // Every entry of this call shares this action id, so one deletion is logged as one action.
    const UUID action = UUID::random();
    std::vector<std::string> ids;
    for (const auto& member : members) ids.push_back(member.asset.id);
    std::optional<std::string> failure;
    // The library deletes all ids in one call, so its single failure marks every member as failed.
    try {
        library.delete_(ids);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "The photos library could not delete the photos.";
    }
    std::vector<LogEntry> entries;
    for (const auto& member : members)
        entries.emplace_back(action, Date::now(), std::string(S::photosTool), Destination::trash,
                             member.asset.name + " (" + member.asset.id + ")", member.asset.bytes,
                             std::string(S::photosRecentlyDeleted),
                             failure ? Outcome::failed : Outcome::movedToRecentlyDeleted, failure, std::nullopt);
    // An error while writing the log is swallowed, and the entries are still returned to the
    // caller.
    try {
        log.append(entries);
    } catch (const std::exception&) {
    }
    return entries;
}

} // namespace PhotosSimilarity

} // namespace orvo
