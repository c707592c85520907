// The configurator's log view: the time of one tick after 4 KiB were appended to a 10 MiB log,
// against the least a tick can do, appending the same 4 KiB to a memo that already holds what the
// view shows (caret and scroll to the end), in the same run. The tick is measured on the real
// window, which also drops from its top what passes the end it keeps; the whole reload once a
// second (read the file, replace the memo's text) is timed beside it.
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "janelas/AplicacaoJanelas.hpp"
#include "janelas/FormConfiguracaoVorzo.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Servicos.hpp"

namespace {
namespace fs = std::filesystem;

constexpr std::size_t kTamanhoLog = 10u << 20;
constexpr std::size_t kAcrescimo = 4096;
constexpr int kRodadas = 15;

// Not installed, and nothing else: the bench measures the log view only.
class ServicosParados : public vorzo::plataforma::IControleServicos {
 public:
  bool Iniciar(const std::string&) override { return false; }
  bool Parar(const std::string&) override { return false; }
  vorzo::plataforma::EstadoServico Estado(const std::string&) override {
    return vorzo::plataforma::EstadoServico::Inativo;
  }
  bool Instalado(const std::string&) override { return false; }
  bool AcessoTotal() override { return true; }
};

std::string Linhas(std::size_t bytes, int& numero) {
  std::string t;
  while (t.size() < bytes) {
    t += "2026-03-05 10:00:00.123 Funcao:PING    -Pacote:{} Retorno:{\"RET\":0} chamada " +
         std::to_string(numero++) + "\r\n";
  }
  t.resize(bytes - 2);
  t += "\r\n";
  return t;
}

void Acrescentar(const fs::path& arquivo, const std::string& texto) {
  std::ofstream out(arquivo, std::ios::binary | std::ios::app);
  out << texto;
}

void AoFim(QPlainTextEdit& memo) {
  QTextCursor c = memo.textCursor();
  c.movePosition(QTextCursor::End);
  memo.setTextCursor(c);
  memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char modelo[] = "/tmp/vorzo-bench-logview-XXXXXX";
  if (!mkdtemp(modelo)) return 1;
  const fs::path pasta = modelo;
  vorzo::plataforma::DefinirRaizMirtelo(pasta);
  // No database to look for when the window opens.
  fs::create_directories(pasta / "Conf");
  std::ofstream(pasta / "Conf" / "PDVService.ini")
      << "[BANCO DE DADOS]\r\nIP=127.0.0.1\r\nPORTA=1\r\nESPERA_TENTATIVAS_MS=0\r\n";
  vorzo::janelas::IniciarAplicacaoJanelas(argc, argv);

  const fs::path arquivo = pasta / "ZelvanoVorzo.log";
  int numero = 0;
  {
    std::ofstream out(arquivo, std::ios::binary);
    out << Linhas(kTamanhoLog, numero);
  }

  vorzo::janelas::TDependenciasConfigurador d;
  d.servicos = std::make_shared<ServicosParados>();
  d.encerrar = [] {};
  d.arquivoLog = arquivo;
  vorzo::janelas::Tform_configuracao_Vorzo janela(d);
  janela.show();
  // FormShow ticks the box once the event loop runs, which it never does here: a tick of an
  // unticked box does nothing.
  janela.cxCbxAtualizarLog->setChecked(true);
  janela.tmrLogTimer();

  // The baseline memo, holding the same text, the same size and kind as the window's.
  QPlainTextEdit base;
  base.setReadOnly(true);
  base.setLineWrapMode(QPlainTextEdit::NoWrap);
  base.resize(janela.mmoLog->size());
  base.show();
  base.setPlainText(janela.mmoLog->toPlainText());

  std::vector<double> tique, acrescimo;
  QElapsedTimer t;
  for (int r = 0; r < kRodadas; ++r) {
    const std::string novo = Linhas(kAcrescimo, numero);
    Acrescentar(arquivo, novo);
    t.start();
    janela.tmrLogTimer();
    tique.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);

    QString texto = QString::fromUtf8(novo.data(), static_cast<qsizetype>(novo.size()));
    texto.remove(QChar('\r'));
    t.start();
    QTextCursor fim(base.document());
    fim.movePosition(QTextCursor::End);
    fim.insertText(texto);
    AoFim(base);
    acrescimo.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  // The window keeps only the end of what the baseline holds.
  const bool igual =
      !janela.mmoLog->toPlainText().isEmpty() && base.toPlainText().endsWith(janela.mmoLog->toPlainText());

  // The whole reload of every tick: read the file, replace the memo's text, caret to the end.
  std::vector<double> recarga;
  for (int r = 0; r < 3; ++r) {
    t.start();
    std::ifstream in(arquivo, std::ios::binary);
    const std::string tudo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QString texto = QString::fromUtf8(tudo.data(), static_cast<qsizetype>(tudo.size()));
    texto.remove(QChar('\r'));
    base.setPlainText(texto);
    AoFim(base);
    recarga.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }

  std::error_code ec;
  fs::remove_all(pasta, ec);
  const double a = Mediana(tique), b = Mediana(acrescimo), c = Mediana(recarga);
  std::printf("log_view: tick after %zu bytes appended to a %zu MiB log: %.3f ms; append to the memo: %.3f ms; "
              "whole reload: %.1f ms%s\n",
              kAcrescimo, kTamanhoLog >> 20, a, b, c, igual ? "" : " (THE VIEWS DIFFER)");
  std::printf("log_view: ratio %.2f vs append (goal 0.5)\n", a > 0 ? b / a : 0.0);
  return igual ? 0 : 1;
}
