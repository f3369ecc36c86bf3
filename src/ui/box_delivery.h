#pragma once

#include <QPointer>
#include <QWidget>

#include "core/session.h"
#include "platform/text_codec.h"
#include "ui/message_box.h"

namespace tolm3::ui {

// For portable operations that a page runs on the UI thread and that only ask questions
// (discovery, self-install): their boxes are owned by the page's window. Posts and sends
// have no receiver here and are dropped.
class BoxDelivery final : public SessionDelivery {
 public:
  explicit BoxDelivery(QWidget* owner) : owner_(owner) {}

  void Post(Target, int, std::string) override {}
  void Send(Target, int, std::string_view) override {}
  MsgAnswer MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                       MsgButtons buttons) override {
    return ui::MessageBox::Show(owner_ ? owner_->window() : nullptr,
                                QString::fromUtf8(GbkToUtf8(std::string(text))),
                                QString::fromUtf8(GbkToUtf8(std::string(caption))), icon, buttons);
  }

 private:
  QPointer<QWidget> owner_;
};

}  // namespace tolm3::ui
