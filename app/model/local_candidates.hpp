#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "api/records.hpp"

// Where the app looks for a daemon on this machine: fixed loopback addresses
// (it is never announced), from the "probePorts" setting and the saved
// servers.
namespace wardlet::app::model {

// The address of the daemon the app installs.
inline constexpr char kInstalledDaemonAPI[] = "http://127.0.0.1:8553";

// The addresses detection asks, in order: installed first, then
// "http://127.0.0.1:<n>" for each comma-separated piece of probePorts that,
// trimmed of spaces and tabs, is a whole number from 1 to 65535, then every
// saved loopback server's own address text; no text twice.
QList<QString> localCandidateAPIs(const QString& installed, const QString& probePorts,
                                  const QList<api::KnownServer>& known);

// The ports the loopback probe tries, ascending and distinct: every piece of
// probePorts between commas and blanks that is a whole number (no trimming,
// no range), and the explicit port of every saved loopback server.
QList<qint64> probedPorts(const QString& probePorts, const QList<api::KnownServer>& known);

// The first saved server on 127.0.0.1 or "localhost": the daemon on this
// machine when another server is selected.
std::optional<api::KnownServer> firstLoopbackServer(const QList<api::KnownServer>& known);

}  // namespace wardlet::app::model
