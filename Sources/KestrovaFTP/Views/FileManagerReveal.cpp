#include "KestrovaFTP/Views/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace Kestrova::FileManagerReveal {

namespace {

const QString service = QStringLiteral("org.freedesktop.FileManager1");

void openFolder(const QString& localPath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(localPath).absolutePath()));
}

void showItem(QDBusConnection bus, const QString& localPath)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(localPath).toString()} << QString();
    // Sent without waiting for the answer: the file manager may take its time to come up.
    if (!bus.send(call))
        openFolder(localPath);
}

} // namespace

void reveal(const QString& localPath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(localPath);
        return;
    }
    // Ask first rather than let the call start one: a bus without a file manager would
    // otherwise wait for an activation that never comes.
    const QDBusMessage question = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
        << service;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(question));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [bus, localPath](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<bool> registered = *answered;
        if (registered.isValid() && registered.value())
            showItem(bus, localPath);
        else
            openFolder(localPath);
    });
}

} // namespace Kestrova::FileManagerReveal
