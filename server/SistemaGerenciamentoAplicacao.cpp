// The members of system management that a desktop program sharing the class uses (its start and
// end, and starting or stopping the service from its window); the service itself calls none.
#include <chrono>
#include <memory>
#include <string>

#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/SistemaScript.hpp"
#include "platform/Servicos.hpp"
#include "records/InicioSistema.hpp"
#include "server/SistemaGerenciamento.hpp"

namespace vorzo {

namespace {

constexpr auto kIntervaloConsultaServico = std::chrono::milliseconds(1000);
// A service that neither comes up nor fails within this many polls is reported as failed.
constexpr int kConsultasServico = 120;

// Polls while the service is in `transicao`; the state it ends in.
plataforma::EstadoServico Acompanhar(plataforma::IControleServicos& controle, const std::string& servico,
                                     plataforma::EstadoServico transicao, const char* linhaPendente) {
  plataforma::EstadoServico estado = controle.Estado(servico);
  for (int i = 0; estado == transicao && i < kConsultasServico; ++i) {
    GravarLog(linhaPendente);
    Esperar(kIntervaloConsultaServico);
    estado = controle.Estado(servico);
  }
  return estado;
}

}  // namespace

void TSistemaGerenciamento::AplicacaoIniciar() {
  std::lock_guard trava(FTravaConexao);
  const std::string passo = "SistemaGerenciamento - AplicacaoIniciar - ";
  GravarLog(passo + "Inicio");
  GravarLog(passo + "InicializarSistema");
  InicializarSistema();
  HoraAtualizacaoSistema = {};
  HoraProcessamentoDispositivo = {};
  GravarLog(passo + "AtualizaEstruturaBanco");
  TSistemaScriptBusiness::AtualizaEstruturaBanco(*FConexao);
  GravarLog(passo + "RegistrarAplicacao");
  RegistrarAplicacao(true);
  GravarLog(passo + "RegistrarSistemaDispositivo");
  RegistrarSistemaDispositivo();
  GravarLog(passo + "Fim");
}

void TSistemaGerenciamento::AplicacaoFinalizar() {
  GravarLog("SistemaGerenciamento - AplicacaoFinalizar");
  GravaEmcerramentoAplicacao();
  EncerrarLog();
  LerLarguraCodigoCliente();
}

bool TSistemaGerenciamento::IniciarServico(const std::string& servico, plataforma::IControleServicos* controle) {
  plataforma::ControleServicosSystemctl systemctl;
  plataforma::IControleServicos& c = controle ? *controle : systemctl;
  GravarLog("Iniciando serviço " + servico);
  servicoStartado = false;
  if (c.Iniciar(servico)) {
    servicoStartado = Acompanhar(c, servico, plataforma::EstadoServico::Iniciando, "SERVICE_START_PENDING") ==
                      plataforma::EstadoServico::Ativo;
  }
  GravarLog(servicoStartado ? "Serviço em execução" : "Falha ao iniciar serviço");
  return servicoStartado;
}

bool TSistemaGerenciamento::PararServico(const std::string& servico, plataforma::IControleServicos* controle) {
  plataforma::ControleServicosSystemctl systemctl;
  plataforma::IControleServicos& c = controle ? *controle : systemctl;
  GravarLog("Parando serviço " + servico);
  if (!c.Parar(servico)) {
    GravarLog("Erro ao parar serviço");
    return false;
  }
  const plataforma::EstadoServico estado = Acompanhar(c, servico, plataforma::EstadoServico::Parando, "SERVICE_STOP_PENDING");
  const bool parado = estado == plataforma::EstadoServico::Inativo || estado == plataforma::EstadoServico::Falhou;
  if (parado) servicoStartado = false;
  GravarLog(parado ? "Serviço Parado Ok" : "Falha ao parar serviço");
  return parado;
}

}  // namespace vorzo
