#pragma once
// Answers the modal box a call is about to open: the action runs on the windows' thread, inside
// the box's own event loop, once the box is the active modal widget.
#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

namespace vorzo::teste {

class RespostaModal {
 public:
  // Starts watching at once; `acao` gets the box and must close it (click, key, reject).
  explicit RespostaModal(std::function<void(QWidget&)> acao, int prazoMs = 5000);
  ~RespostaModal();
  // Whether a box appeared and the action ran on it.
  bool Respondeu() const;

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
};

}  // namespace vorzo::teste
