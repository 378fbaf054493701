#include "restore/ArchiveKeys.h"

#include "zip/ZipAes.h"

#include <memory>
#include <mutex>

ZipPasswordSource ArchivePasswordOf(const SetData& set, ArchivePasswordQuestion ask,
                                    std::function<void(const QString&)> note)
{
    // A source that failed is not asked again: a password command runs at most once, and the user
    // is asked at most once a job.
    struct Found {
        std::mutex Lock;
        bool Asked = false;
        std::shared_ptr<const AesKeyMaker> Keys;
        QString Problem;
    };
    auto found = std::make_shared<Found>();
    return [set, found, ask = std::move(ask), note = std::move(note)](const ZipPasswordCheck& opens) {
        const std::lock_guard<std::mutex> lock(found->Lock);
        if (!found->Asked) {
            found->Asked = true;
            PasswordLookup lookup = FindArchivePassword(set, ask, [&opens](const QByteArray& password, QString*) {
                return !opens || opens(AesKeyMaker(password));
            });
            if (lookup.Found)
                found->Keys = std::make_shared<AesKeyMaker>(lookup.Password);
            else
                found->Problem = lookup.Problem;
            lookup.Password.fill('\0');
            if (!lookup.Note.isEmpty() && note)
                note(lookup.Note);
        }
        if (!found->Keys)
            throw Error(found->Problem);
        return found->Keys;
    };
}
