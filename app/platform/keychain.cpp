/*
 * Reads, writes and removes tokens in the system keychain, with one QtKeychain job for each step.
 * makeJob() prepares a job, run() starts it and suspends the coroutine until it has finished, and
 * the caller then reads the job's error or data. Storing a token is a removal followed by a write.
 */
#include "platform/keychain.hpp"

#include <memory>

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

namespace wardlet::app::platform {
namespace {

// The coroutine can resume from inside the job's finished signal, so the job must not be deleted
// on the spot; deletion waits for the event loop.
struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};

template <class J>
std::unique_ptr<J, DeleteLater> makeJob(const QString& account) {
    std::unique_ptr<J, DeleteLater> job(new J(QString::fromLatin1(kKeychainService)));
    // The unique_ptr owns the job, whose error and data are read after it has finished. Deleting
    // itself would pull it away before that and free it twice.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// Starts the job and resumes when it has finished.
QCoro::Task<> run(QKeychain::Job* job) {
    job->start();  // queued: finished is never emitted before the await
    co_await qCoro(job, &QKeychain::Job::finished);
}

}  // namespace

QCoro::Task<std::optional<QString>> SystemKeychain::get(QString account) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<Status> SystemKeychain::set(QString account, std::optional<QString> token) {
    auto removal = makeJob<QKeychain::DeletePasswordJob>(account);
    co_await run(removal.get());  // no item to remove is no failure
    // For an absent or empty token the removal above was the whole task.
    if (!token || token->isEmpty()) co_return Status{};
    auto write = makeJob<QKeychain::WritePasswordJob>(account);
    write->setTextData(*token);
    co_await run(write.get());
    if (write->error() != QKeychain::NoError)
        co_return fail("keychain: " + write->errorString().toStdString());
    co_return Status{};
}

}  // namespace wardlet::app::platform
