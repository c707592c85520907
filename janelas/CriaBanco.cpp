#include "janelas/CriaBanco.hpp"

#include <csignal>
#include <cstring>
#include <exception>
#include <string_view>

#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Processos.hpp"

namespace vorzo::janelas {

namespace {

constexpr std::string_view kPrefixo = "criabanco.bat - ";

std::string DescreverLimite(std::chrono::milliseconds limite) {
  if (limite.count() % 60000 == 0) return std::to_string(limite.count() / 60000) + " min";
  return std::to_string(limite.count()) + " ms";
}

}  // namespace

std::filesystem::path CaminhoCriaBanco() { return plataforma::MapearCaminho("C:\\Mirtelo\\instala\\criabanco.bat"); }

ResultadoCriaBanco ExecutarCriaBanco(const std::string& senha, const std::string& porta, const std::string& nome,
                                     std::chrono::milliseconds limite, std::function<void()> aoEsperar) {
  const std::string script = CaminhoCriaBanco().string();
  plataforma::OpcoesPrograma opcoes;
  opcoes.ambiente = {"PGPASSWORD=" + senha};
  opcoes.grupoProprio = true;
  opcoes.aoEsperar = std::move(aoEsperar);
  ResultadoCriaBanco resultado;
  GravarLog(std::string(kPrefixo) + "executando " + script + " (porta " + porta + ", banco " + nome + ")");
  try {
    const plataforma::ResultadoPrograma r = plataforma::ExecutarPrograma({script, "", porta, nome}, limite, opcoes);
    GravarLogLinhas(std::string(kPrefixo) + "saida: ", r.saida);
    GravarLogLinhas(std::string(kPrefixo) + "erros: ", r.erros);
    if (r.sinal != 0) {
      resultado.situacao = "encerrado pelo sinal " + std::to_string(r.sinal) + " (" + strsignal(r.sinal) + ")";
    } else {
      resultado.situacao = "terminou com o código " + std::to_string(r.codigo);
      resultado.criado = r.codigo == 0;
    }
  } catch (const std::exception& e) {
    // Not started, or past the bound (its process group is then ended).
    resultado.situacao = std::string("falhou: ") + e.what() + " (limite " + DescreverLimite(limite) + ")";
  }
  GravarLog(std::string(kPrefixo) + resultado.situacao);
  return resultado;
}

}  // namespace vorzo::janelas
