/*
 * Compares the identity recorded when the panel was shown with the one read now, and puts the
 * outcome into words. The first difference found decides, so Same is reached only when both
 * identities were read and all four fields agree.
 */
#include "host/files/file_identity.h"

namespace folvane {

FileSameness CompareFileIdentity(const std::optional<FileIdentity>& shown, const std::optional<FileIdentity>& now) {
    // Two empty identities do not count as equal: with nothing recorded the answer is NotRecorded,
    // whatever `now` holds.
    if (!shown) return FileSameness::NotRecorded;
    if (!now) return FileSameness::Unreadable;
    // The file's own number first: a new file of another size is "another
    // file", not "resized".
    if (shown->volumeSerial != now->volumeSerial || shown->fileIndex != now->fileIndex) return FileSameness::OtherFile;
    if (shown->size != now->size) return FileSameness::Resized;
    if (shown->lastWrite != now->lastWrite) return FileSameness::Rewritten;
    return FileSameness::Same;
}

std::wstring DescribeFileSameness(FileSameness sameness) {
    switch (sameness) {
        case FileSameness::Same: return L"";
        case FileSameness::NotRecorded: return L"the file could not be read when the panel was shown";
        case FileSameness::Unreadable: return L"the file cannot be read now";
        case FileSameness::OtherFile: return L"another file has its name now";
        case FileSameness::Resized: return L"its size changed";
        case FileSameness::Rewritten: return L"it was written to";
    }
    return L"";
}

}  // namespace folvane
