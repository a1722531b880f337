#include "KestrovaFTP/Views/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace Kestrova::FileManagerReveal {

namespace {

const QString service = QStringLiteral("org.freedesktop.FileManager1");

} // namespace

bool revealWithFileManager(const QString& localPath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Ask first rather than let the call start one: a bus without a file manager would
    // otherwise wait for an activation that never comes.
    const auto registered = bus.interface()->isServiceRegistered(service);
    if (!registered.isValid() || !registered.value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(localPath).toString()} << QString();
    // Sent without waiting for the answer: the file manager may take its time to come up.
    return bus.send(call);
}

void reveal(const QString& localPath)
{
    if (revealWithFileManager(localPath))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(localPath).absolutePath()));
}

} // namespace Kestrova::FileManagerReveal
