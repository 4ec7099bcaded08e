/*
 * Hands work to two asio thread pools, joins them once, and queues calls onto the thread of a Qt
 * object.
 */
#include "app/runtime.h"

#include <asio/post.hpp>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace vantrel::app {

Runtime::Runtime(unsigned taskThreads, unsigned blockingThreads)
    : m_tasks(taskThreads), m_blocking(blockingThreads)
{
}

Runtime::~Runtime()
{
    shutdown();
}

void Runtime::spawn(std::function<void()> task)
{
    asio::post(m_tasks, std::move(task));
}

void Runtime::spawnBlocking(std::function<void()> work)
{
    asio::post(m_blocking, std::move(work));
}

void Runtime::shutdown()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Tasks are joined while the blocking pool still runs, because a task inside awaitBlocking
    // waits for a job there.
    m_tasks.join();
    m_blocking.join();
}

void postTo(QObject* context, std::function<void()> fn)
{
    if (!context)
        return;
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

} // namespace vantrel::app
