#pragma once

#include <expected>
#include <optional>

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace Kestrova {

// Opens a local copy of a remote file in an application of the desktop. The browser model's
// edit action goes through it; its tests put a recorder in its place.
class FileLauncher {
public:
    virtual ~FileLauncher() = default;

    // Opens the file with the application the user chose in Settings: a .desktop file or an
    // executable program. Gives why it could not, as a sentence.
    virtual QCoro::Task<std::expected<void, QString>> openWithApplication(QString localFile, QString application) = 0;
    // Opens the file with the desktop's default application for its type; false when there
    // is none (or the desktop has no opener at all).
    virtual QCoro::Task<bool> openWithDefaultApplication(QString localFile) = 0;
};

// The desktop's own openers: `gio launch` for a .desktop file, the program itself for an
// executable, and `gio open` (else `xdg-open`) for the default application. Children start with
// only the standard descriptors (stdin from /dev/null): no socket or file of the application
// leaks into an editor that may run for hours. Only the user's chosen programs and the
// desktop's openers are run; the downloaded file is always an argument, never the program.
class DesktopFileLauncher final : public FileLauncher {
public:
    // Where `gio` and `xdg-open` are looked for; none: the PATH.
    explicit DesktopFileLauncher(std::optional<QStringList> searchPaths = std::nullopt);

    QCoro::Task<std::expected<void, QString>> openWithApplication(QString localFile, QString application) override;
    QCoro::Task<bool> openWithDefaultApplication(QString localFile) override;

    // The command that opens `localFile` with `application` and whether to wait for it to end
    // (the openers end at once; an editor program runs until the user quits it). Gives why it
    // cannot be run when `application` is neither a .desktop file nor an executable file.
    struct Command {
        QStringList arguments;
        bool waitForExit = true;
        bool operator==(const Command&) const = default;
    };
    std::expected<Command, QString> applicationCommand(const QString& localFile, const QString& application) const;
    // `gio open FILE`, else `xdg-open FILE`; none when neither is installed.
    std::optional<Command> defaultApplicationCommand(const QString& localFile) const;

private:
    QString findProgram(const QString& name) const;

    std::optional<QStringList> searchPaths_;
};

} // namespace Kestrova
