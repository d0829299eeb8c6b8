#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// fsrs-rs through its Node binding, installed by npm into a folder of the build tree
// once; where npm or node are missing the callers skip what needs it.
namespace FsrsBinding {

inline bool installed(const QString &directory, const QString &package)
{
    QFile file(directory + QStringLiteral("/node_modules/@open-spaced-repetition/binding/package.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    return QStringLiteral("@open-spaced-repetition/binding@") + json.value(QStringLiteral("version")).toString() == package;
}

// Installs package ("name@version") into directory unless it is there; an empty
// string when it is ready, else what went wrong.
inline QString install(const QString &directory, const QString &package)
{
    if (installed(directory, package))
        return {};
    const QString partial = directory + QStringLiteral(".partial");
    QDir(partial).removeRecursively();
    QProcess npm;
    npm.setProcessChannelMode(QProcess::MergedChannels);
    npm.start(QStringLiteral("npm"), {QStringLiteral("install"), QStringLiteral("--prefix"), partial,
                                      QStringLiteral("--no-audit"), QStringLiteral("--no-fund"), package});
    if (!npm.waitForStarted())
        return QStringLiteral("npm cannot be started");
    const bool finished = npm.waitForFinished(240'000);
    const QByteArray output = npm.readAll();
    if (!finished || npm.exitStatus() != QProcess::NormalExit || npm.exitCode() != 0 || !installed(partial, package))
        return QStringLiteral("npm could not install %1: %2").arg(package, QString::fromLocal8Bit(output.right(2000)));
    QDir(directory).removeRecursively();
    return QDir().rename(partial, directory) ? QString() : QStringLiteral("cannot move the binding into place");
}

struct Run {
    bool started = false;
    bool ok = false;
    QByteArray output;
    QByteArray errors;
};

// Runs a driver script with node, the binding on its module path, input on stdin.
inline Run run(const QString &directory, const QString &script, const QByteArray &input, int timeoutMs = 240'000)
{
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), directory + QStringLiteral("/node_modules"));
    node.setProcessEnvironment(environment);
    node.start(QStringLiteral("node"), {script});
    Run result;
    if (!node.waitForStarted())
        return result;
    result.started = true;
    node.write(input);
    node.closeWriteChannel();
    result.ok = node.waitForFinished(timeoutMs) && node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0;
    result.output = node.readAllStandardOutput();
    result.errors = node.readAllStandardError();
    return result;
}

}  // namespace FsrsBinding
