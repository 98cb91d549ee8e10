// The plugin's entry: Qt asks it whether it reads or writes a device and for a handler (the
// handler is in qim_image_plugin.cpp).
#pragma once

#include <QImageIOPlugin>

class QimPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "qim.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
