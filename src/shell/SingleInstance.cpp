#include "shell/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

const QString SingleInstance::serviceName = QStringLiteral("org.orvantis.Orvantis");
const QString SingleInstance::objectPath = QStringLiteral("/org/orvantis/Orvantis");

namespace {
const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
// A running player answers at once; one busy starting up answers once its
// window is on screen.
constexpr int activateTimeoutMs = 15000;
} // namespace

SingleInstance::SingleInstance(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    new SingleInstanceAdaptor(this);
}

SingleInstance::~SingleInstance()
{
    if (m_ownsName)
        m_bus.unregisterService(serviceName);
    if (m_objectRegistered)
        m_bus.unregisterObject(objectPath);
}

bool SingleInstance::registerName()
{
    QDBusConnectionInterface *busInterface = m_bus.interface();
    if (!busInterface)
        return false;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = busInterface->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    m_ownsName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return m_ownsName;
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_bus.isConnected())
        return Claim::owner;
    // The object first, so a launch that finds the name can always call it.
    if (!m_objectRegistered)
        m_objectRegistered = m_bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);

    // Twice: the owner may end between a failed claim and the call to it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (registerName())
            return Claim::owner;
        QDBusMessage activate =
            QDBusMessage::createMethodCall(serviceName, objectPath, applicationInterface, QStringLiteral("Activate"));
        activate << QVariantMap();
        const QDBusMessage reply = m_bus.call(activate, QDBus::Block, activateTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Claim::handedOver;
    }
    return Claim::noAnswer;
}

SingleInstanceAdaptor::SingleInstanceAdaptor(SingleInstance *instance)
    : QDBusAbstractAdaptor(instance),
      m_instance(instance)
{
}

void SingleInstanceAdaptor::Activate(const QVariantMap &platformData)
{
    Q_UNUSED(platformData);
    Q_EMIT m_instance->activationRequested();
}
