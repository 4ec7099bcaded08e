/*
 * Gathers what the program's areas contribute at startup and runs it in order. Areas register
 * against one shared Host; setup steps are kept sorted by phase as they are added, then run over a
 * range of phases with one SetupContext, through which a step can end the run early. Declared
 * event names sit behind a mutex, either as exact names or as prefixes.
 */
#include "app/areas.h"

#include "app/channel.h"
#include "app/host.h"
#include "app/main_window.h"

#include <QString>
#include <QWebEnginePage>

#include <algorithm>

namespace vantrel::app {

// With a window, the work waits for the next loadFinished, which Qt also emits for a failed load,
// and runs once. Destroying host drops the connection.
void SetupContext::afterPageLoaded(std::function<void()> work) const
{
    if (!window) {
        work();
        return;
    }
    QObject::connect(window->page(), &QWebEnginePage::loadFinished, &host,
                     [work = std::move(work)] { work(); }, Qt::SingleShotConnection);
}

void SetupSteps::add(SetupPhase phase, std::string name, Step step, InSmokeRuns smoke)
{
    // upper_bound puts a step behind those of its own phase, so equal phases run in the order
    // added: a 2 added to 1, 2, 2, 3 lands before the 3.
    const auto after = std::upper_bound(
        m_steps.begin(), m_steps.end(), phase,
        [](SetupPhase value, const Entry& entry) { return value < entry.phase; });
    m_steps.insert(after, Entry{phase, std::move(name), std::move(step), smoke});
}

Result<void> SetupSteps::run(SetupContext& context, SetupPhase first, SetupPhase last) const
{
    for (const Entry& entry : m_steps) {
        if (entry.phase < first || entry.phase > last)
            continue;
        if (context.smokeKind && entry.smoke == InSmokeRuns::Skip)
            continue;
        if (auto done = entry.step(context); !done)
            return fail(done.error());
        // A finished context ends the run as a success, skipping the remaining steps.
        if (context.finished)
            return {};
    }
    return {};
}

std::vector<std::string> SetupSteps::order() const
{
    std::vector<std::string> names;
    for (const Entry& entry : m_steps)
        names.push_back(entry.name);
    return names;
}

Result<void> EventNames::declare(std::initializer_list<std::string_view> names)
{
    std::lock_guard lock(m_mutex);
    for (std::string_view name : names) {
        const bool family = !name.empty() && name.back() == '*';
        const std::string_view stem = family ? name.substr(0, name.size() - 1) : name;
        if (!isValidEventName(QString::fromUtf8(stem.data(), qsizetype(stem.size()))))
            return fail("invalid event name declared: " + std::string(name));
        // Only the part before the star is stored. Names accepted before an invalid one stay
        // declared.
        if (family)
            m_families.emplace_back(stem);
        else
            m_names.emplace(stem);
    }
    return {};
}

bool EventNames::declared(const QString& name) const
{
    const std::string text = name.toStdString();
    std::lock_guard lock(m_mutex);
    if (m_names.count(text))
        return true;
    return std::any_of(m_families.begin(), m_families.end(), [&](const std::string& prefix) {
        // The name must be longer than the prefix: "page-*" covers "page-1" but not "page-".
        return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    });
}

Result<void> registerAreas(Host& host, std::span<const AreaRegistration> areas)
{
    for (AreaRegistration area : areas) {
        // Stops at the first failure; areas registered before it are not undone.
        if (auto registered = area(host); !registered)
            return registered;
    }
    return {};
}

} // namespace vantrel::app
