// The setup library's one header for the code above it (the benchmark): the
// extractor that copies a tree out of an installer archive so that an
// existing installation is replaced only once the whole new tree is on disk
// (".temp" trees, old entries moved aside as ".trash", then renamed), and
// checks an extracted tree against the archive by size and MD5. The program
// itself is setup/app; the window and the log stay opaque here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/ArcFile.h"

namespace Bootstrapper {

class SetupLog;
class UiController;
struct DiskDigest;

class ArchiveExtractor {
public:
    // Entry names are read into buffers of this size.
    static constexpr uint32_t kNameBufferSize = 1025;
    static constexpr size_t kPathSize = 2048;

    // Takes the archive handle over: it is closed when the extractor goes.
    ArchiveExtractor(std::string targetFolder, ArchiveHandle archive, UiController* ui, SetupLog* log);
    ~ArchiveExtractor();
    ArchiveExtractor(const ArchiveExtractor&) = delete;
    ArchiveExtractor& operator=(const ArchiveExtractor&) = delete;

    void extract(const char* prefix);
    // False for any missing, unreadable or different entry, and for a tree
    // the archive does not hold; never throws for a mismatch.
    bool verify(const char* prefix);

    // Replaces the archive by the view of a non-empty prefix, then opens an
    // enumerator over the whole view. Throws ExtractionFailedException when
    // there is no archive (or view) to enumerate.
    bool openEnumerator(const char* prefix, Korvanta::Vessa::Enumerator** out);
    void extractEntries(Korvanta::Vessa::Enumerator* enumerator);
    void extractFile(const char* name);
    void createFolder(const char* name);
    void createParentFolder(const char* path);
    // The disk path of an entry with ".temp" behind its first component.
    std::string makeTempPath(const char* name);
    bool commit();
    bool verifyEntries(Korvanta::Vessa::Enumerator* enumerator);
    bool verifyFile(const char* name);

    const std::string& targetFolder() const { return m_targetFolder; }
    ArchiveHandle archive() const { return m_archive; }

private:
    // The name as a relative disk name, or empty when it would leave the
    // target folder (absolute, "..", empty parts); a trailing separator,
    // which marks an archived empty folder, is dropped and reported.
    std::string checkedName(const char* name, bool* isFolderMarker);
    // The archived file's size and stored MD5 against a file's digest from
    // the disk (all zero when it was missing or unreadable).
    bool matchesArchive(const char* name, const DiskDigest& disk);
    void log(const char* line);

    std::string m_targetFolder;
    ArchiveHandle m_archive;
    UiController* m_ui;
    SetupLog* m_log;
};

}  // namespace Bootstrapper
