#pragma once
// A slow step (the database's connection attempts, say) run on a thread of its own while the
// windows' thread goes on processing its events: the window keeps painting and its timers keep
// running. Its caller's code still reads in order: the call returns the step's result, or raises
// its exception, once the step is over.
#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace vorzo::janelas {

template <class Tarefa>
auto ForaDaJanela(Tarefa tarefa) -> decltype(tarefa()) {
  using Resultado = decltype(tarefa());
  std::optional<Resultado> resultado;
  std::exception_ptr erro;
  QEventLoop laco;
  std::thread linha([&] {
    try {
      resultado.emplace(tarefa());
    } catch (...) {
      erro = std::current_exception();
    }
    // Queued: delivered inside exec() even when the task ends before the loop starts.
    QMetaObject::invokeMethod(&laco, [&laco] { laco.quit(); }, Qt::QueuedConnection);
  });
  laco.exec();
  linha.join();
  if (erro) std::rethrow_exception(erro);
  return std::move(*resultado);
}

}  // namespace vorzo::janelas
