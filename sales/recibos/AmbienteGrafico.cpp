#include "sales/recibos/AmbienteGrafico.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Erro.hpp"
#include "platform/Padroes.hpp"

namespace vorzo::fiscal {

namespace {

struct Tarefa {
  std::function<void()> pintura;
  std::exception_ptr erro;
  bool comecada = false;
  bool feita = false;
  bool abandonada = false;
};

struct Ambiente {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Tarefa>> fila;
  std::unique_ptr<QGuiApplication> app;
  std::thread::id threadGrafica;
  std::atomic<bool> iniciado{false};
  std::atomic<bool> naPrincipal{false};
};

Ambiente& A() {
  static Ambiente* a = new Ambiente;  // lives as long as the process, like the application object
  return *a;
}

// Qt 6 renders text to images and printers on any thread (its raster engine and font database are
// thread-safe since Qt 5; Qt 6 dropped QFontDatabase::supportsThreadedFontRendering, which had
// answered true since then). The hand-off stays available for a platform that cannot.
bool PlataformaPintaForaDaThreadGrafica() { return QT_VERSION >= QT_VERSION_CHECK(5, 0, 0); }

void Executar(Tarefa& t) {
  try {
    t.pintura();
  } catch (...) {
    t.erro = std::current_exception();
  }
}

[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
      A().naPrincipal = A().iniciado && !PlataformaPintaForaDaThreadGrafica();
    });

// A folder only this user can enter, or nothing.
bool PastaPrivada(const std::string& pasta) {
  struct stat st {};
  if (::lstat(pasta.c_str(), &st) != 0) {
    if (::mkdir(pasta.c_str(), 0700) != 0 || ::lstat(pasta.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 0777) == 0700 || ::chmod(pasta.c_str(), 0700) == 0;
}

// A service runs without a login session, so without XDG_RUNTIME_DIR; Qt would then warn on every
// start, into the journal, and take a shared folder under /tmp. It gets one of this user's own.
void PastaDeExecucao() {
  const char* atual = std::getenv("XDG_RUNTIME_DIR");
  if (atual != nullptr && *atual != '\0') return;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pasta = (base / ("zelvano-runtime-" + std::to_string(::geteuid()))).string();
  if (!PastaPrivada(pasta)) {
    // Someone else holds that name: a folder of a name nobody can guess instead.
    std::string modelo = (base / "zelvano-runtime-XXXXXX").string();
    if (::mkdtemp(modelo.data()) == nullptr) return;
    pasta = modelo;
  }
  ::setenv("XDG_RUNTIME_DIR", pasta.c_str(), 1);
}

}  // namespace

void IniciarAmbienteGrafico() {
  Ambiente& a = A();
  std::lock_guard<std::mutex> l(a.m);
  if (a.iniciado) return;
  if (!QCoreApplication::instance()) {
    static int argc = 3;
    static char nome[] = "ZelvanoVorzo";
    static char opcao[] = "-platform";
    static char plataforma[] = "offscreen";
    static char* argv[] = {nome, opcao, plataforma, nullptr};
    // Qt takes the environment's locale for the C library as well; the process's number and
    // text conversions must keep the one they had.
    const std::string localeAntes = std::setlocale(LC_ALL, nullptr);
    PastaDeExecucao();
    a.app = std::make_unique<QGuiApplication>(argc, argv);
    std::setlocale(LC_ALL, localeAntes.c_str());
  }
  a.threadGrafica = std::this_thread::get_id();
  a.naPrincipal = !PlataformaPintaForaDaThreadGrafica();
  a.iniciado = true;
}

bool AmbienteGraficoIniciado() { return A().iniciado; }

bool PinturaNaThreadDoPedido() { return !A().naPrincipal; }

void DefinirPinturaNaThreadPrincipal(bool naPrincipal) { A().naPrincipal = naPrincipal; }

void ExecutarPintura(const std::function<void()>& pintura, std::chrono::milliseconds espera) {
  Ambiente& a = A();
  if (!a.iniciado) throw Erro("Ambiente gráfico não iniciado");
  auto t = std::make_shared<Tarefa>();
  t->pintura = pintura;
  if (!a.naPrincipal || std::this_thread::get_id() == a.threadGrafica) {
    Executar(*t);
  } else {
    std::unique_lock<std::mutex> l(a.m);
    a.fila.push_back(t);
    a.cv.notify_all();
    if (!a.cv.wait_for(l, espera, [&] { return t->comecada; })) {
      t->abandonada = true;
      a.fila.erase(std::remove(a.fila.begin(), a.fila.end(), t), a.fila.end());
      throw Erro("A impressão gráfica não foi atendida a tempo");
    }
    // A paint once begun reads the caller's data: it is waited for to its end.
    a.cv.wait(l, [&] { return t->feita; });
  }
  if (t->erro) std::rethrow_exception(t->erro);
}

void AtenderPinturas(std::chrono::milliseconds espera) {
  Ambiente& a = A();
  if (!a.iniciado || std::this_thread::get_id() != a.threadGrafica) return;
  std::deque<std::shared_ptr<Tarefa>> tarefas;
  {
    std::unique_lock<std::mutex> l(a.m);
    if (a.fila.empty() && espera.count() > 0) a.cv.wait_for(l, espera, [&] { return !a.fila.empty(); });
    tarefas.swap(a.fila);
  }
  for (const auto& t : tarefas) {
    {
      std::lock_guard<std::mutex> l(a.m);
      if (t->abandonada) continue;
      t->comecada = true;
      a.cv.notify_all();
    }
    Executar(*t);
    std::lock_guard<std::mutex> l(a.m);
    t->feita = true;
    a.cv.notify_all();
  }
  QCoreApplication::processEvents();
}

}  // namespace vorzo::fiscal
