// What the Duet commands send through the running session, and the status they report.

#include "duet/blob_stream.h"
#include "duet/frame_io.h"
#include "duet/state.h"

namespace vantrel::duet {

Result<void> DuetState::sendFrame(const Frame& frame)
{
    std::shared_ptr<ControlSender> control;
    {
        std::lock_guard lock(m_sessionMutex);
        if (!m_session)
            return fail(std::string(kNotInDuet));
        // Only the shared sender leaves the lock. The write may wait on the network, and the
        // session slot stays free meanwhile; if the session is replaced, the old sender stays
        // alive until the write returns.
        control = m_session->control;
    }
    std::lock_guard lock(control->mutex);
    return writeFrame(*control->stream, frame);
}

Result<std::uint64_t> DuetState::pushItem(const std::string& itemId, const Json& payload,
                                          const std::optional<Snapshot>& snapshot)
{
    // Checked before anything is sent: an Item frame must never announce a blob that fails.
    if (snapshot)
        if (auto fits = checkSnapshotSize(snapshot->bytes.size()); !fits)
            return fail(fits.error());
    std::uint64_t seq = 0;
    std::shared_ptr<ControlSender> control;
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(m_sessionMutex);
        if (!m_session)
            return fail(std::string(kNotInDuet));
        // Number, sender and connection are taken under one lock and so belong to the same
        // session. The number is used up even if a later step fails, so gaps can occur.
        seq = m_senderSeq.fetch_add(1);
        control = m_session->control;
        connection = m_session->connection;
    }
    std::optional<std::string> blobId;
    // Item "a" with sequence number 7 gets the blob id "a:7", so pushing the same item again in a
    // session gives its picture a new id.
    if (snapshot)
        blobId = itemId + ":" + std::to_string(seq);
    {
        std::lock_guard lock(control->mutex);
        if (auto written = writeFrame(*control->stream, Item{itemId, seq, blobId, payload});
            !written)
            return fail(written.error());
    }
    if (!snapshot)
        return seq;
    // No lock held: a large picture holds up neither signals nor other pushes.
    const BlobHeader header{*blobId,          itemId,
                            snapshot->mime,   snapshot->width,
                            snapshot->height, std::uint32_t(snapshot->bytes.size())};
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(snapshot->bytes.data()), snapshot->bytes.size());
    // By now the Item frame is out. If this fails, the caller gets an error although the peer may
    // already show the item.
    if (auto sent = sendBlob(*connection, header, bytes); !sent)
        return fail(sent.error());
    return seq;
}

Json statusJson(const DuetStatus& status)
{
    // `endpointId` is always present, as null before a bind, while the remote keys are left out
    // when unset.
    Json answer{{"endpointId", status.endpointId ? Json(*status.endpointId) : Json(nullptr)},
                {"connected", status.connected},
                {"reconnecting", status.reconnecting}};
    if (status.remoteId)
        answer["remoteId"] = *status.remoteId;
    if (status.remoteName)
        answer["remoteName"] = *status.remoteName;
    return answer;
}

DuetStatus DuetState::status() const
{
    DuetStatus answer;
    {
        // Released before the session lock is taken, so these two are not held together. Asking
        // for the status does not bind an endpoint.
        std::lock_guard lock(m_endpointMutex);
        if (m_endpoint)
            answer.endpointId = endpointIdText(m_endpoint->id());
    }
    const bool reconnecting = m_reconnecting.load();
    std::lock_guard lock(m_sessionMutex);
    if (m_session) {
        answer.connected = true;
        answer.reconnecting = reconnecting;
        answer.remoteId = m_session->peerId;
        answer.remoteName = m_session->peerName;
    } else if (reconnecting) {
        // A lost session still counts as connected while its peer is awaited; the names come from
        // the last remote, as the slot is empty.
        answer.connected = true;
        answer.reconnecting = true;
        {
            std::lock_guard idLock(m_lastRemoteIdMutex);
            answer.remoteId = m_lastRemoteId;
        }
        std::lock_guard nameLock(m_lastRemoteNameMutex);
        answer.remoteName = m_lastRemoteName;
    }
    return answer;
}

} // namespace vantrel::duet
