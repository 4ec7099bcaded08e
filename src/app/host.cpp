/*
 * Holds what the areas share and carries events to the windows' bridges. The emit functions check
 * the event name in the caller, then hand the delivery to postTo with this object as its target,
 * where deliverWhere walks the registered bridges and picks them by label. Hand-offs take the same
 * way to revealMain once markReady has been called. Two hook lists, for exit and for the main
 * window's end, are emptied as they run.
 */
#include "app/host.h"

#include "app/channel.h"
#include "app/channel_stash.h"
#include "core/log.h"
#include "files/file_service.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>
#include <thread>

namespace vantrel::app {

namespace {
// hardware_concurrency may return 0 when the number is unknown; the lower bound of 4 covers that
// and small machines.
unsigned taskThreads()
{
    return std::max(4u, std::thread::hardware_concurrency());
}
} // namespace

Host::Host(QObject* parent) : QObject(parent), runtime(taskThreads(), 8) {}

Host::~Host() = default;

void Host::grantPaths(const std::vector<std::string>& paths)
{
    // Without a registered file service the grants are dropped, not kept for later.
    if (auto service = states.find<files::FileService>()) {
        for (const std::string& path : paths)
            service->grant(path);
    }
}

void Host::revealMain(bool announce)
{
    if (!mainWindow)
        return;
    mainWindow->reveal();
    if (announce)
        emitTo(QStringLiteral("main"), QStringLiteral("vantrelx-open"), "true");
}

bool Host::acceptsEvent(const QString& name)
{
    if (!isValidEventName(name)) {
        logLine("[channel] refused event with an invalid name: " + name.toStdString());
        return false;
    }
    if (!events.declared(name)) {
        logLine("[channel] refused event that no area declared: " + name.toStdString());
        return false;
    }
    return true;
}

// True means that the name was accepted and the delivery posted, not that a window received it:
// `accept` is asked only when the delivery runs, so it must own what it captures.
bool Host::emitWhere(std::function<bool(const QString&)> accept, const QString& name,
                     const std::string& payloadJson)
{
    if (!acceptsEvent(name))
        return false;
    // A large payload goes beside the channel, shared by every window that receives it.
    if (payloadJson.size() >= ChannelStash::kStashFromBytes) {
        // The payload is copied once into shared, constant storage, so several windows can use it
        // without a copy for each and it lives as long as anyone holds it.
        postTo(this, [this, accept = std::move(accept), name,
                      payload = std::make_shared<const std::string>(payloadJson)] {
            deliverWhere(accept, [&](BridgeObject& bridge) {
                bridge.deliverStashedEvent(name, payload);
            });
        });
        return true;
    }
    postTo(this, [this, accept = std::move(accept), name,
                  payload = QString::fromStdString(payloadJson)] {
        deliverWhere(accept, [&](BridgeObject& bridge) { bridge.deliverEvent(name, payload); });
    });
    return true;
}

bool Host::emitWithTextWhere(std::function<bool(const QString&)> accept, const QString& name,
                             const std::string& payloadJson, EventText text)
{
    if (!acceptsEvent(name))
        return false;
    postTo(this, [this, accept = std::move(accept), name,
                  payload = QString::fromStdString(payloadJson), text = std::move(text)] {
        deliverWhere(accept,
                     [&](BridgeObject& bridge) { bridge.deliverEventWithText(name, payload, text); });
    });
    return true;
}

void Host::deliverWhere(const std::function<bool(const QString&)>& accept,
                        const std::function<void(BridgeObject&)>& deliver)
{
    for (auto it = m_bridges.begin(); it != m_bridges.end();) {
        if (!it->second) {
            // A bridge that is gone is dropped here on the next delivery; erase returns the next
            // entry, so the step at the end is skipped.
            it = m_bridges.erase(it);
            continue;
        }
        if (accept(it->first))
            deliver(*it->second);
        ++it;
    }
}

bool Host::emitTo(const QString& label, const QString& name, const std::string& payloadJson)
{
    return emitWhere([label](const QString& candidate) { return candidate == label; }, name,
                     payloadJson);
}

bool Host::emitToAll(const QString& name, const std::string& payloadJson)
{
    return emitWhere([](const QString&) { return true; }, name, payloadJson);
}

void Host::runExitHooks()
{
    while (!m_exitHooks.empty()) {
        // Taken off the back before it runs, so the last hook goes first, a hook added meanwhile
        // still runs, and a second call repeats none.
        auto hook = std::move(m_exitHooks.back());
        m_exitHooks.pop_back();
        hook();
    }
}

void Host::onMainWindowDestroyed(std::function<void()> hook, HookOrder order)
{
    // Each First hook goes before the earlier ones: A and then B, both First, run as B, A.
    if (order == HookOrder::First)
        m_mainWindowDestroyedHooks.insert(m_mainWindowDestroyedHooks.begin(), std::move(hook));
    else
        m_mainWindowDestroyedHooks.push_back(std::move(hook));
}

void Host::runMainWindowDestroyedHooks()
{
    // The list is emptied before the first hook runs, so a hook added by another one waits for a
    // later call instead of changing the list being walked.
    for (auto& hook : std::exchange(m_mainWindowDestroyedHooks, {}))
        hook();
}

void Host::registerBridge(BridgeObject* bridge)
{
    // A later bridge with the same label replaces the earlier one.
    m_bridges[bridge->label()] = bridge;
}

void Host::handOffArrived(bool announce)
{
    if (!m_ready.load())
        return; // set-up reveals and announces whatever is queued when it finishes
    postTo(this, [this, announce] { revealMain(announce); });
}

void Host::markReady()
{
    m_ready.store(true);
}

} // namespace vantrel::app
