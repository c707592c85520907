#include "forecourt/drivers/CBC04.hpp"

#include "forecourt/CompanyTech.hpp"
#include "forecourt/drivers/CBC06.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace {

// Built once and used by Enviar and by the totals lambda, so every CBC04 exchange is framed, its
// framed bytes are kept out of the log and, over TCP, both windows are waited.
const OpcoesEnvio kCbc04{.enquadrar = true, .logarEnquadrado = false, .duasJanelasTcp = true};

}  // namespace

std::string TCBC04::Enviar(const std::string& comando, int tempoMs, bool checksum) {
  // The checksum covers the bare command and is appended before the device frames it.
  return vDevice.EnviaComando(checksum ? AdicionaChecksum(comando) : comando, tempoMs, kCbc04);
}

bool TCBC04::Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull, const std::string& Porta,
                      const std::string& IP) {
  GravarLog("CBC04 Conectar");
  vTipoProtocolo = pTipoProtocolo;
  const bool aberto = vDevice.Conectar(pTipoProtocolo, Porta, IP);
  // The clock is set only on an open line with Fler_status_concentrador set; its reply does not
  // change the result.
  if (aberto && Fler_status_concentrador) AtualizaHoraConcentrador();
  return aberto;
}

bool TCBC04::Conectar(TModeloEquipamento, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                      const std::string& Porta, const std::string& IP) {
  return Conectar(pTipoProtocolo, pTipoStringFull, Porta, IP);
}

void TCBC04::AtualizaHoraConcentrador() {
  // Sent without a checksum and with a 1000 ms wait; the reply is only logged, never checked.
  const std::string r = Enviar("&H" + DiaHoraMinutoAgora(), 1000, false);
  GravarLog("AtualizaHoraConcentrador -> " + EscaparBytes(r));
}

std::unique_ptr<TAbastecimento> TCBC04::LerAbastecimento(int32_t) {
  const std::string r = CortarAposParentese(Enviar("&A", 300, false));
  GravarLog(EscaparBytes(r));
  const std::string aparado = Trim(r);
  // A reply of "(0)", a blank one, one with no ')' or one starting "(S" yields no fueling, and
  // nothing is decoded.
  if (aparado == "(0)" || aparado.empty() || r.find(')') == std::string::npos || r.starts_with("(S")) return nullptr;
  // The record must also pass RegistroCbcInteiro at length 50; the last columns MontaAbastecimento
  // reads, the integrity pair, end at 49.
  if (!RegistroCbcInteiro(r, 50)) return nullptr;
  return MontaAbastecimento(r);
}

std::unique_ptr<TAbastecimento> TCBC04::MontaAbastecimento(const std::string& r) {
  auto a = std::make_unique<TAbastecimento>();
  a->abt_ds_string_full = r;
  // Columns count from 1 with the '(' at 1; the decimal code at 18..19 picks all three divisors
  // below.
  const std::string virgula = CampoDaResposta(r, 18, 2);
  a->abt_ds_cod_virgula = virgula;
  const std::int64_t total = CampoInteiro(CampoDaResposta(r, 2, 6));
  const std::int64_t quantidade = CampoInteiro(CampoDaResposta(r, 8, 6));
  // Only the price reads a non-number as zero.
  const std::int64_t preco = CampoInteiroOuZero(CampoDaResposta(r, 14, 4));
  const std::int64_t divisorTotal = DivisorValorTotal(virgula);
  const std::int64_t divisorQuantidade = DivisorQuantidade(virgula);
  const std::int64_t divisorPreco = DivisorPrecoUnitario(virgula);
  a->abt_vl_abastecimento = static_cast<double>(total) / static_cast<double>(divisorTotal);
  a->abt_vl_quantidade_cbc = static_cast<double>(quantidade) / static_cast<double>(divisorQuantidade);
  a->abt_vl_preco_unitario = static_cast<double>(preco) / static_cast<double>(divisorPreco);
  a->CasasPrecoUnitario = CasasDoDivisor(static_cast<int>(divisorPreco));
  // With divisors 1000 and 1000, quantity 12345 and price 5499 give 12345*5499*100/1000000 = 6788,
  // stored as 67.88.
  if (total == 0) {
    // Some controllers leave the total out: the quantity times the price, cut to cents, computed
    // on the integers read.
    a->abt_vl_abastecimento =
        static_cast<double>(quantidade * preco * 100 / (divisorQuantidade * divisorPreco)) / 100.0;
  }
  a->abt_ds_codigo_cbc = CampoDaResposta(r, 24, 2);
  a->abt_cd_reg_automacao = static_cast<int32_t>(CampoInteiro(CampoDaResposta(r, 34, 4)));
  a->abt_vl_encerrante_automacao = static_cast<double>(CampoInteiro(CampoDaResposta(r, 38, 10))) / 100.0;
  a->Integridade = CampoDaResposta(r, 48, 2) == "00";
  // The record has no year or seconds, so both are passed empty.
  PreencherDataHora(*a, DataHoraLida{.tempo = CampoDaResposta(r, 20, 4),
                                     .dia = CampoDaResposta(r, 26, 2),
                                     .mes = CampoDaResposta(r, 32, 2),
                                     .ano = {},
                                     .hora = CampoDaResposta(r, 28, 2),
                                     .minuto = CampoDaResposta(r, 30, 2),
                                     .segundo = {}});
  return a;
}

bool TCBC04::IncrementarPonteiroAbastecimento(const TAbastecimento&) {
  // The reply is not read, and the call always reports success.
  Enviar("&I", 500, false);
  return true;
}

std::string TCBC04::LerStatus() {
  const std::string status = CampoDaResposta(Enviar("&S", 300, false), 1, 51) + ";";
  for (TBico& b : vBicos->Bicos()) {
    const std::string c1 = MaiusculasAscii(Copiar(b.bic_ds_concentrador, 1, 1));
    const int h = static_cast<int>(HexParaInteiro(Copiar(b.bic_ds_concentrador, 2, 1)));
    // Sets the position in the 51-character status: a first code character of 0, 4, 8 or C takes
    // h-1, any other takes h+15, and both are clamped to 1. Code "0A" reads character 9, "1A"
    // reads character 25 and "00" reads character 1.
    const int posicao = (c1 == "0" || c1 == "4" || c1 == "8" || c1 == "C") ? h - 1 : h + 15;
    b.bic_fl_status = CampoDaResposta(status, posicao < 1 ? 1 : posicao, 1);
  }
  return status;
}

bool TCBC04::Preset(const std::string& cc, double pPreco) {
  const std::optional<std::string> valor = TextoValor(pPreco, cc);
  if (!valor) return false;
  // An unformattable value sends nothing; success needs the reply to be exactly "(P" + code + ")".
  return Enviar("&P" + cc + *valor, 1000, true) == "(P" + cc + ")";
}

bool TCBC04::PresetIdentificado(const std::string&, double, const std::string&, TIdentificadorPreset, TTipoPreset,
                                bool) {
  return SemPresetIdentificado();
}

bool TCBC04::AlteraEstadoBico(const std::string& cc, TEquipamentoModoBomba pModo) {
  std::string letra;
  switch (pModo) {
    case TEquipamentoModoBomba::Libera:
    // The sensor modes send the same letters as release and block.
    case TEquipamentoModoBomba::HabilitarSensor: letra = "L"; break;
    case TEquipamentoModoBomba::Bloqueia:
    case TEquipamentoModoBomba::DesabilitarSensor: letra = "B"; break;
    case TEquipamentoModoBomba::ParaAbastecimento: letra = "S"; break;
    case TEquipamentoModoBomba::AutorizaUnicoAbastecimento: letra = "A"; break;
  }
  // This controller may not echo the command, so any reply counts; none means it was not heard.
  return !Enviar("&M" + cc + letra, 300, true).empty();
}

retornoTotaisBico TCBC04::LeituraTotaisBico(const std::string& cc) {
  // Goes straight to the device instead of through Enviar, because LerTotaisCbc appends the
  // checksum itself.
  return LerTotaisCbc([this](const std::string& c, int t) { return vDevice.EnviaComando(c, t, kCbc04); }, *vBicos,
                      cc);
}

std::vector<TCartaoNaoCadastrado> TCBC04::LerCartaoNaoCadastrado() { return SemCartaoNaoCadastrado(); }

retornoTrocaPreco TCBC04::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco) {
  retornoTrocaPreco ret;
  const std::optional<PrecoParaEnvio> preco = PrecoDoBico(cc, pPreco);
  // An unusable price is refused without sending anything. The level is ignored, and "00" is sent
  // where CBC06 sends the level digit and "0".
  if (!preco) return TrocaRecusada();
  // Set before sending, so the formatted price is returned even when the controller rejects the
  // change.
  ret.precoFormatado = preco->formatado;
  ret.sucesso = Enviar("&U" + cc + "00" + preco->texto, 1000, true) == "(U" + cc + ")";
  return ret;
}

TRetornoCadastroCartao TCBC04::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario&) {
  return SemCadastroIdentificacao();
}

bool TCBC04::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo&) { return SemCadastroVeiculo("CBC04"); }

bool TCBC04::ExcluirCartaoIdentificacao(const TCartaoIdenficacao&) { return SemExclusaoIdentificacao(); }

ListaCartoesIdentificacao TCBC04::ConsultarListaCartoesIdentificacao() { return SemListaIdentificacao(); }

}  // namespace vorzo::equipamento
