#include "forecourt/drivers/VLTECH.hpp"

#include <algorithm>
#include <array>

#include "forecourt/DmDevice.hpp"
#include "forecourt/drivers/BibliotecasFornecedores.hpp"
#include "forecourt/drivers/RotinasDriver.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace fo = fornecedores;

namespace {

using BufferVl = std::array<uint8_t, fo::kVlTamanhoBuffer>;

// The text of a reply: its first byte is its length.
std::string TextoVl(const BufferVl& b) {
  const std::size_t n = std::min<std::size_t>(b[0], fo::kVlMaximoTexto);
  return DecodificarTextoIni(std::string_view(reinterpret_cast<const char*>(b.data() + 1), n));
}

const char* LinhaErroAbastecimento(std::int64_t codigo) {
  switch (codigo) {
    case 1: return "Valor e Volume Zero";
    case 2: return "Enc. Final = Inicial";
    case 3: return "Enc. Final < Inicial";
    case 4: return "Enc. Final ZERO";
    case 5: return "Enc. Inicial ZERO";
    default: return nullptr;
  }
}

}  // namespace

TVLTECH::TVLTECH(const CriacaoDriver& criacao)
    : TVLTECH(criacao, CaminhoBibliotecaFornecedor(kBibliotecaVltech, "VLOne.so")) {}

TVLTECH::TVLTECH(const CriacaoDriver& criacao, std::filesystem::path biblioteca)
    : TDriverBiblioteca(criacao, std::move(biblioteca), "VLTECH") {}

bool TVLTECH::ResolverEntradas() {
  return Resolver(f_.VL_AbrePorta, "VL_AbrePorta") && Resolver(f_.VL_LerDadosAbast, "VL_LerDadosAbast") &&
         Resolver(f_.VL_ApagaAbastMem, "VL_ApagaAbastMem") && Resolver(f_.VL_AllStatus, "VL_AllStatus") &&
         Resolver(f_.VL_LerDadosAtuais, "VL_LerDadosAtuais") &&
         Resolver(f_.VL_BicoModoBloqueio, "VL_BicoModoBloqueio") &&
         Resolver(f_.VL_MudarPrecoBomba, "VL_MudarPrecoBomba");
}

bool TVLTECH::VerificaRetornoVL(int32_t retorno) {
  const char* linha = nullptr;
  bool linhaPerdida = false;
  switch (retorno) {
    case 0: return true;
    case 1: linha = "Erro de escrita."; linhaPerdida = true; break;
    case 2: linha = "Erro de leitura."; linhaPerdida = true; break;
    case 3: linha = "Erro de Chk."; linhaPerdida = true; break;
    case 4: linha = "NOT_CMD - SEM ABASTECIMENTO NA MEMORIA"; break;
    case 5: linha = "PORT_CLOSED"; linhaPerdida = true; break;
    case 6: linha = "Parametro Invalido."; break;
    default: linha = "ERRO GENERICO."; break;
  }
  GravarLog(linha);
  // A line error ends no process: the controller reads as not connected and the reading cycle
  // opens the library's port again, as it would after a restart.
  if (linhaPerdida) PerderConexao(std::string("VLTECH ") + linha);
  return false;
}

bool TVLTECH::Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull, const std::string&,
                       const std::string&) {
  if (pTipoProtocolo == TEquipamentoProtocolo::TCP) {
    GravarLog("Protocolo em rede não habilitada para esse modelo");
    return false;
  }
  // This one answers not zero when the port opened.
  return Vincular() && f_.VL_AbrePorta() != 0;
}

bool TVLTECH::Conectar(TModeloEquipamento, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                       const std::string& Porta, const std::string& IP) {
  return Conectar(pTipoProtocolo, pTipoStringFull, Porta, IP);
}

std::unique_ptr<TAbastecimento> TVLTECH::LerAbastecimento(int32_t) {
  if (!Vincular()) return nullptr;
  BufferVl b{};
  if (!VerificaRetornoVL(f_.VL_LerDadosAbast(b.data(), fo::kVlMaximoTexto))) return nullptr;
  const std::string t = TextoVl(b);
  GravarLog(EscaparBytes(t));
  const std::int64_t erro = CampoInteiro(Copiar(t, 8, 2));
  if (erro != 0) {
    if (const char* linha = LinhaErroAbastecimento(erro)) GravarLog(linha);
    VerificaRetornoVL(f_.VL_ApagaAbastMem());
    return nullptr;
  }
  if (CampoInteiroOuZero(Copiar(t, 3, 2)) > 32) {
    VerificaRetornoVL(f_.VL_ApagaAbastMem());
    return nullptr;
  }

  auto a = std::make_unique<TAbastecimento>();
  a->abt_ds_string_full = t;
  a->Integridade = true;
  a->abt_ds_codigo_cbc = Copiar(t, 3, 2);
  a->abt_cd_reg_automacao = static_cast<int32_t>(CampoInteiro(Copiar(t, 5, 3)));
  std::string virgula = Trim(Copiar(t, 111, 2));
  if (virgula.empty()) virgula = "P3";
  a->abt_ds_cod_virgula = virgula;
  a->abt_vl_abastecimento = static_cast<double>(CampoInteiro(Copiar(t, 10, 8))) / 100.0;
  a->abt_vl_quantidade_cbc = static_cast<double>(CampoInteiro(Copiar(t, 18, 8))) / 1000.0;
  a->abt_vl_preco_unitario =
      static_cast<double>(CampoInteiro(Copiar(t, 26, 4))) / (virgula == "P3" ? 1000.0 : 100.0);
  a->abt_vl_encerrante_automacao = static_cast<double>(CampoInteiro(Copiar(t, 40, 10))) / 100.0;
  a->abt_ds_cartao_1 = Copiar(t, 50, 10);
  a->abt_ds_cartao_2 = Copiar(t, 60, 10);
  // "dd/mm/yy hh:mm:ss": the day and month, the current year, and the time.
  const std::string dataHora = Copiar(t, 70, 17);
  PreencherDataHora(*a, DataHoraLida{.tempo = "0000",
                                     .dia = Copiar(dataHora, 1, 2),
                                     .mes = Copiar(dataHora, 4, 2),
                                     .ano = {},
                                     .hora = Copiar(dataHora, 10, 2),
                                     .minuto = Copiar(dataHora, 13, 2),
                                     .segundo = Copiar(dataHora, 16, 2)});
  a->abt_ds_tempo.clear();
  return a;
}

bool TVLTECH::IncrementarPonteiroAbastecimento(const TAbastecimento&) {
  return Vincular() && VerificaRetornoVL(f_.VL_ApagaAbastMem());
}

std::string TVLTECH::LerStatus() {
  std::string status;
  if (!Vincular()) return status;
  BufferVl b{};
  if (!VerificaRetornoVL(f_.VL_AllStatus(b.data(), fo::kVlMaximoTexto))) return status;
  const std::string t = TextoVl(b);
  GravarLog(EscaparBytes(t));
  // Each nozzle's two-digit status from the reply; a nozzle the reply leaves out has none.
  std::vector<std::string> lidos(vBicos->Bicos().size());
  const std::int64_t quantidade = CampoInteiroOuZero(Copiar(t, 1, 2));
  for (std::int64_t i = 0; i < quantidade; ++i) {
    const int inicio = 8 + static_cast<int>(i) * 4;
    const std::string codigo = Copiar(t, inicio, 2);
    for (std::size_t n = 0; n < vBicos->Bicos().size(); ++n) {
      if (vBicos->Bicos()[n].bic_ds_concentrador == codigo) {
        lidos[n] = Copiar(t, inicio + 2, 2);
        break;
      }
    }
  }
  for (std::size_t n = 0; n < vBicos->Bicos().size(); ++n) {
    std::string letra;
    switch (CampoInteiroOuZero(lidos[n])) {
      case 10:
      case 60: letra = "A"; break;
      case 20: letra = "L"; break;
      case 70: letra = "B"; break;
      default: letra = "F"; break;  // 30, and a nozzle left out
    }
    vBicos->Bicos()[n].bic_fl_status = letra;
    status += letra;
  }
  return status;
}

bool TVLTECH::Preset(const std::string&, double) {
  GravarLog("Preset não suportado por essa automação");
  return false;
}

bool TVLTECH::PresetIdentificado(const std::string&, double, const std::string&, TIdentificadorPreset, TTipoPreset,
                                 bool) {
  return SemPresetIdentificado();
}

bool TVLTECH::AlteraEstadoBico(const std::string& cc, TEquipamentoModoBomba pModo) {
  int32_t modo = 0;
  switch (pModo) {
    case TEquipamentoModoBomba::Libera: modo = 0; break;
    // A stop blocks, as on every other controller: it is what the wrong-fuel interlock asks for,
    // and the releasing mode would let the fueling go on.
    case TEquipamentoModoBomba::ParaAbastecimento:
    case TEquipamentoModoBomba::Bloqueia:
    case TEquipamentoModoBomba::AutorizaUnicoAbastecimento: modo = 1; break;
    case TEquipamentoModoBomba::DesabilitarSensor:
    case TEquipamentoModoBomba::HabilitarSensor: return false;
  }
  // Not judged: this call's results are not the library's line errors.
  return Vincular() && f_.VL_BicoModoBloqueio(CodigoInteiro(cc), modo) == 0;
}

retornoTotaisBico TVLTECH::LeituraTotaisBico(const std::string& cc) {
  retornoTotaisBico ret;
  if (!Vincular()) return ret;
  BufferVl b{};
  if (!VerificaRetornoVL(f_.VL_LerDadosAtuais(b.data(), fo::kVlMaximoTexto, CodigoInteiro(cc)))) return ret;
  const std::string t = TextoVl(b);
  ret.BicDsCodigoConcentrador = Copiar(cc, 1, 2);
  ret.Preco = static_cast<double>(CampoInteiro(Copiar(t, 24, 4))) / 1000.0;
  ret.Encerrante = static_cast<double>(CampoInteiro(Copiar(t, 28, 10))) / 100.0;
  return ret;
}

std::vector<TCartaoNaoCadastrado> TVLTECH::LerCartaoNaoCadastrado() { return SemCartaoNaoCadastrado(); }

retornoTrocaPreco TVLTECH::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco) {
  retornoTrocaPreco ret;
  const std::string virgula = CodVirgulaParaPreco(*vBicos, cc);
  if (virgula.empty()) return TrocaRecusada();
  if (!Vincular()) return ret;
  const bool duasCasas = virgula == "P2";
  const std::optional<std::string> texto = TextoPrecoDoBico(cc, pPreco, duasCasas);
  if (!texto) return TrocaRecusada();
  const std::int64_t enviado = CampoInteiro(*texto);
  ret.sucesso = VerificaRetornoVL(f_.VL_MudarPrecoBomba(CodigoInteiro(cc), static_cast<int32_t>(enviado)));
  // The price the pump now holds, for the reading cycle's confirmation of a card price.
  ret.precoFormatado = static_cast<double>(enviado) / (duasCasas ? 100.0 : 1000.0);
  return ret;
}

TRetornoCadastroCartao TVLTECH::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario&) {
  return SemCadastroIdentificacao();
}

bool TVLTECH::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo&) { return SemCadastroVeiculo("VLTECH"); }

bool TVLTECH::ExcluirCartaoIdentificacao(const TCartaoIdenficacao&) { return SemExclusaoIdentificacao(); }

ListaCartoesIdentificacao TVLTECH::ConsultarListaCartoesIdentificacao() { return SemListaIdentificacao(); }

}  // namespace vorzo::equipamento
