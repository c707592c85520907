/*
 * Implements the CBC-06 driver and LerTotaisCbc, the totals read that CBC04 shares. The
 * five-argument Conectar stores the model and record type. These later decide between the one-card
 * (&A) and two-card (&A2) fueling records and, for model HORUSTECH, send the unregistered-card
 * read and the price change as Horustech frames. Other commands go framed through Enviar and
 * mostly succeed only when the reply echoes the command letter and nozzle code. Card registration
 * may first scan the controller's card slots through Varrer.
 */
#include "forecourt/drivers/CBC06.hpp"

#include "forecourt/CompanyTech.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace {

// Framed options for every CBC command; the Horustech frames are sent as given, unframed.
const OpcoesEnvio kQuadro{.enquadrar = true};
const OpcoesEnvio kHorustech{.enquadrar = false};

// "HHMM" of a shift time.
std::string HoraMinuto(const TTime& t) {
  const std::string h = FormatarHora(t.dias);
  // Takes the hour and minute digits around the colon, so a formatted "08:30..." becomes "0830".
  return h.substr(0, 2) + h.substr(3, 2);
}

// value / divisor cut to cents, on integers, so no binary fraction decides a cent.
double CentavosTruncados(std::int64_t valor, std::int64_t divisor) {
  // 12345 over 1000 gives 1234500/1000 = 1234, stored as 12.34 with the third decimal dropped.
  return static_cast<double>(valor * 100 / divisor) / 100.0;
}

}  // namespace

retornoTotaisBico LerTotaisCbc(const std::function<std::string(const std::string&, int)>& enviar,
                               const TListaBicos& bicos, const std::string& codigo) {
  retornoTotaisBico r;
  r.BicDsCodigoConcentrador = Copiar(codigo, 1, 2);
  const std::string aparado = Trim(codigo);
  // Makes two exchanges of 300 ms, each checksummed here: "&T<code>l" for the totalizer and
  // "&T<code>U" for the price.
  std::string total = enviar(AdicionaChecksum("&T" + aparado + "l"), 300);
  // The reply ends at its first zero byte, if it has one.
  total = total.substr(0, total.find('\0'));
  // A reply of exactly 16 characters holds 8 totalizer digits from column 6; any other length
  // holds 10.
  const std::string campo = total.size() == 16 ? CampoDaResposta(total, 6, 8) : CampoDaResposta(total, 6, 10);
  r.Encerrante = static_cast<double>(CampoInteiroOuZero(campo)) / 100.0;
  const std::string preco = enviar(AdicionaChecksum("&T" + aparado + "U"), 300);
  // The price digits at 10..13 are divided by the divisor for the nozzle's own decimal code, which
  // is looked up with the untrimmed code.
  r.Preco = static_cast<double>(CampoInteiroOuZero(CampoDaResposta(preco, 10, 4))) /
            DivisorPrecoUnitario(GetCodVirgulaBico(bicos, codigo));
  return r;
}

std::string TCBC06::Enviar(const std::string& comando, int tempoMs, bool checksum) {
  return vDevice.EnviaComando(checksum ? AdicionaChecksum(comando) : comando, tempoMs, kQuadro);
}

bool TCBC06::Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull, const std::string& Porta,
                      const std::string& IP) {
  GravarLog("CBC06 Conectar");
  vTipoProtocolo = pTipoProtocolo;
  const bool aberto = vDevice.Conectar(pTipoProtocolo, Porta, IP);
  if (aberto && Fler_status_concentrador) AtualizaHoraConcentrador();
  return aberto;
}

// Model and record type are stored only here. A driver connected through the four-argument form
// keeps SEMIDENTIFICACAO and SEMMODELO, so it reads no fuelings and no cards.
bool TCBC06::Conectar(TModeloEquipamento pModelo, TEquipamentoProtocolo pTipoProtocolo,
                      TTipoStringFull pTipoStringFull, const std::string& Porta, const std::string& IP) {
  vModeloEquipamento = pModelo;
  vTipoStringFull = pTipoStringFull;
  return Conectar(pTipoProtocolo, pTipoStringFull, Porta, IP);
}

void TCBC06::AtualizaHoraConcentrador() {
  const std::string r = Enviar("&H" + DiaHoraMinutoAgora(), 1000, false);
  GravarLog("AtualizaHoraConcentrador -> " + EscaparBytes(r));
}

std::unique_ptr<TAbastecimento> TCBC06::LerAbastecimento(int32_t) {
  std::string r;
  // Any record type other than one or two cards sends nothing, which leaves r empty, so the read
  // ends with nullptr.
  if (vTipoStringFull == TTipoStringFull::UMCARTAO)
    r = Enviar("&A", 300, true);
  else if (vTipoStringFull == TTipoStringFull::DOISCARTOES)
    r = Enviar("&A2", 300, true);
  r = CortarAposParentese(r);
  GravarLog(EscaparBytes(r));
  const std::string aparado = Trim(r);
  if (aparado == "(0)" || aparado.empty() || r.find(')') == std::string::npos || r.starts_with("(S")) return nullptr;
  // 121 characters for the two-card record and 67 for the one-card one; the last fields read end
  // at 120 and 66.
  const std::size_t tamanho = vTipoStringFull == TTipoStringFull::DOISCARTOES ? 121 : 67;
  if (!RegistroCbcInteiro(r, tamanho)) return nullptr;
  return MontaAbastecimento(r);
}

std::unique_ptr<TAbastecimento> TCBC06::MontaAbastecimento(const std::string& r) {
  auto a = std::make_unique<TAbastecimento>();
  a->abt_ds_string_full = r;
  const bool dois = vTipoStringFull == TTipoStringFull::DOISCARTOES;
  // The two-card record lies 10 characters further on.
  const int d = dois ? 10 : 0;
  // One-card columns are code 19..20, total 3..8, quantity 9..14 and price 15..18; the two-card
  // record adds d to each.
  const std::string virgula = CampoDaResposta(r, 19 + d, 2);
  a->abt_ds_cod_virgula = virgula;
  // Only the total is cut to cents on integers; quantity and price are plain double divisions.
  a->abt_vl_abastecimento = CentavosTruncados(CampoInteiro(CampoDaResposta(r, 3 + d, 6)), DivisorValorTotal(virgula));
  a->abt_vl_quantidade_cbc =
      static_cast<double>(CampoInteiro(CampoDaResposta(r, 9 + d, 6))) / DivisorQuantidade(virgula);
  a->abt_vl_preco_unitario =
      static_cast<double>(CampoInteiroOuZero(CampoDaResposta(r, 15 + d, 4))) / DivisorPrecoUnitario(virgula);
  a->CasasPrecoUnitario = CasasDoDivisor(DivisorPrecoUnitario(virgula));
  a->abt_ds_codigo_cbc = CampoDaResposta(r, 25 + d, 2);

  DataHoraLida lida{.tempo = CampoDaResposta(r, 21 + d, 4),
                    .dia = CampoDaResposta(r, 27 + d, 2),
                    .mes = CampoDaResposta(r, 33 + d, 2),
                    .ano = {},
                    .hora = CampoDaResposta(r, 29 + d, 2),
                    .minuto = CampoDaResposta(r, 31 + d, 2),
                    .segundo = {}};
  if (!dois) {
    // The one-card tail holds the register at 35..38, the totalizer at 39..48 in hundredths,
    // integrity at 49..50 and the card at 51..66.
    a->abt_cd_reg_automacao = static_cast<int32_t>(CampoInteiro(CampoDaResposta(r, 35, 4)));
    a->abt_vl_encerrante_automacao = static_cast<double>(CampoInteiro(CampoDaResposta(r, 39, 10))) / 100.0;
    a->Integridade = CampoDaResposta(r, 49, 2) == "00";
    a->abt_ds_cartao_1 = CampoDaResposta(r, 51, 16);
  } else {
    // A field that is no number takes the present's.
    const PartesDataHora agora = DecodificarDataHora(AgoraDias());
    auto ouAgora = [](std::string campo, int valor) {
      // Keeps the field when LerInteiro reads it, else uses the present value padded to two
      // digits, so hour 7 becomes "07".
      return LerInteiro(campo) ? campo : ZerosEsquerda(std::to_string(valor), 2);
    };
    lida.dia = ouAgora(lida.dia, agora.dia);
    lida.mes = ouAgora(lida.mes, agora.mes);
    lida.hora = ouAgora(lida.hora, agora.hora);
    lida.minuto = ouAgora(lida.minuto, agora.minuto);
    // The year at 45..46, or else the present year modulo 100.
    lida.ano = ouAgora(CampoDaResposta(r, 45, 2), agora.ano % 100);
    // The register at 47..52 reads a non-number as zero; the totalizer at 53..62 is in hundredths.
    a->abt_cd_reg_automacao = static_cast<int32_t>(CampoInteiroOuZero(CampoDaResposta(r, 47, 6)));
    a->abt_vl_encerrante_automacao = static_cast<double>(CampoInteiro(CampoDaResposta(r, 53, 10))) / 100.0;
    // abt_cd_km comes from 79..86 and is zero when not a number; the cards are at 87..102 and
    // 103..118, and integrity at 119..120.
    a->abt_cd_km = static_cast<int32_t>(CampoInteiroOuZero(CampoDaResposta(r, 79, 8)));
    a->abt_ds_cartao_1 = CampoDaResposta(r, 87, 16);
    a->abt_ds_cartao_2 = CampoDaResposta(r, 103, 16);
    a->Integridade = CampoDaResposta(r, 119, 2) == "00";
  }
  PreencherDataHora(*a, lida);
  return a;
}

bool TCBC06::IncrementarPonteiroAbastecimento(const TAbastecimento&) {
  Enviar("&I", 500, false);
  return true;
}

std::string TCBC06::LerStatus() {
  const std::string status = CampoDaResposta(Enviar("&S", 300, false), 1, 51) + ";";
  for (TBico& b : vBicos->Bicos()) {
    // Each nozzle takes the status character two past LocalizaCodigoBico's result, and its running
    // value is cleared before &V fills it again.
    b.bic_fl_status = CampoDaResposta(status, LocalizaCodigoBico(b.bic_ds_concentrador) + 2, 1);
    b.bic_vl_valor_andamento = 0;
  }
  std::string r = Enviar("&V", 300, false);
  // A blank or "(0)" reply leaves every running value at zero.
  if (!Trim(r).empty() && r != "(0)") {
    for (int i = 0; i < 20 && r != "()"; ++i) {
      // Each item is the 8 characters from column 2: the nozzle code in its first two and the
      // value in the next six.
      const std::string item = CampoDaResposta(r, 2, 8);
      if (item.empty()) break;
      const std::optional<std::int64_t> valor = LerInteiro(CampoDaResposta(item, 3, 6));
      if (TBico* b = vBicos->PorCodigoConcentrador(CampoDaResposta(item, 1, 2)); b && valor) {
        // A zero value is stored as 1000.0 and any other in hundredths, so 12345 becomes 123.45;
        // either way the nozzle shows "A".
        b->bic_vl_valor_andamento = *valor == 0 ? 1000.0 : static_cast<double>(*valor) / 100.0;
        b->bic_fl_status = "A";
      }
      // Removing the item brings the next one to column 2. At most 20 items are read, and the loop
      // stops at "()" or at an empty item; an unknown nozzle or non-numeric value is still
      // removed.
      r = SubstituirTexto(r, item, "");
    }
  }
  return status;
}

bool TCBC06::Preset(const std::string& cc, double pPreco) {
  const std::optional<std::string> valor = TextoValor(pPreco, cc);
  if (!valor) return false;
  return Enviar("&P" + cc + *valor, 1000, true) == "(P" + cc + ")";
}

bool TCBC06::PresetIdentificado(const std::string& cc, double pPreco, const std::string& pIdPreset,
                                TIdentificadorPreset pIdentificadorPreset, TTipoPreset pTipoPreset,
                                bool pAutorizaBomba) {
  // An id of any length other than 16 characters throws Erro before anything is sent.
  if (ContarCaracteres(pIdPreset) != 16) {
    GravarLog("IDF funcionário possúi mais de 16 caracteres.");
    throw Erro("IdPreset fora do padrao.");
  }
  const std::optional<std::string> valor = TextoValor(pPreco, cc);
  if (!valor) return false;
  // A customer identifier gives "1" and any other gives "0"; "S" or "N" sets pump authorization,
  // and the type is "$" for money presets and "V" otherwise.
  const std::string identificador = pIdentificadorPreset == TIdentificadorPreset::Cliente ? "1" : "0";
  const std::string autoriza = pAutorizaBomba ? "S" : "N";
  const std::string tipo = pTipoPreset == TTipoPreset::Dinheiro ? "$" : "V";
  const std::string comando =
      "?F" + cc + "P" + pIdPreset + identificador + autoriza + *valor + "99" + tipo + "00000";
  return Enviar(comando, 1000, true) == "(F" + cc + ")";
}

bool TCBC06::AlteraEstadoBico(const std::string& cc, TEquipamentoModoBomba pModo) {
  std::string letra;
  switch (pModo) {
    case TEquipamentoModoBomba::Libera: letra = "L"; break;
    case TEquipamentoModoBomba::Bloqueia: letra = "B"; break;
    case TEquipamentoModoBomba::ParaAbastecimento: letra = "S"; break;
    case TEquipamentoModoBomba::AutorizaUnicoAbastecimento: letra = "A"; break;
    // Unlike CBC04, the sensor modes have their own letters and the reply must echo "(M" + code +
    // ")".
    case TEquipamentoModoBomba::DesabilitarSensor: letra = "I"; break;
    case TEquipamentoModoBomba::HabilitarSensor: letra = "H"; break;
  }
  return Enviar("&M" + cc + letra, 1000, true) == "(M" + cc + ")";
}

retornoTotaisBico TCBC06::LeituraTotaisBico(const std::string& cc) {
  return LerTotaisCbc([this](const std::string& c, int t) { return vDevice.EnviaComando(c, t, kQuadro); }, *vBicos,
                      cc);
}

std::vector<TCartaoNaoCadastrado> TCBC06::LerCartaoNaoCadastrado() {
  const bool horustech = vModeloEquipamento == TModeloEquipamento::HORUSTECH;
  std::string r;
  // HORUSTECH sends a fixed frame unframed and CBC sends a checksummed ?A; any other model reads
  // nothing.
  if (horustech)
    r = vDevice.EnviaComando(">?00020C74", 500, kHorustech);
  else if (vModeloEquipamento == TModeloEquipamento::CBC)
    r = Enviar("?A", 500, true);
  else
    return {};
  std::optional<TCartaoNaoCadastrado> cartao = CartaoNaoCadastradoDaResposta(r);
  if (!cartao) return {};
  // The follow-up is sent only once a card has been parsed, and its reply is ignored; the list
  // returned holds that single card.
  if (horustech)
    vDevice.EnviaComando(">?0002186A", 500, kHorustech);
  else
    Enviar("?I", 300, true);
  return {std::move(*cartao)};
}

retornoTrocaPreco TCBC06::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco pNivel) {
  // HORUSTECH uses the Horustech price change with a 1000 ms wait instead of &U.
  if (vModeloEquipamento == TModeloEquipamento::HORUSTECH) return TrocaPrecoHorustech(cc, pPreco, pNivel, 1000);
  retornoTrocaPreco ret;
  const std::optional<PrecoParaEnvio> preco = PrecoDoBico(cc, pPreco);
  if (!preco) return TrocaRecusada();
  // Command: &U, nozzle code, level digit, 0, price text. Unlike CBC04, the formatted price is set
  // only after sending.
  ret.sucesso = Enviar("&U" + cc + DigitoNivel(pNivel) + "0" + preco->texto, 1000, true) == "(U" + cc + ")";
  ret.precoFormatado = preco->formatado;
  return ret;
}

ListaCartoesIdentificacao TCBC06::Varrer(std::string_view procurado, bool* achado) {
  return VarrerCartoes(
      [this](int slot) { return Enviar("?LF" + ZerosEsquerda(std::to_string(slot), 6), 300, true); },
      LimiteSlotsCartoes(), procurado, achado);
}

TRetornoCadastroCartao TCBC06::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario& c) {
  if (c.VerificarStatus) {
    bool achado = false;
    const ListaCartoesIdentificacao lista = Varrer(c.Cartao, &achado);
    // A card already found on the controller is reported without being sent again.
    if (achado) return TRetornoCadastroCartao::CartaoJaExistente;
    if (!lista.completa) {
      // Without the whole list it is not known whether the card is already stored.
      GravarLog("Cartão do funcionário " + c.Codigo + " não enviado: a lista de cartões do concentrador não foi lida inteira");
      return TRetornoCadastroCartao::NaoCadastrado;
    }
  }
  std::string permissao = c.Permissao;
  std::string t1 = "0000", t2 = "0000", t3 = "0000", t4 = "0000";
  // Any shift time forces permission "2"; the start and end are compared through their dias
  // fields.
  if (c.TurnoInicio.dias > 0 || c.TurnoFim.dias > 0) {
    permissao = "2";
    // A start later than the end, such as 22:00 to 06:00, sends 0000, 2200, 0600, 2359. Otherwise
    // the start and end go in the first two slots and the rest stay 0000.
    if (c.TurnoInicio.dias > c.TurnoFim.dias) {
      t2 = HoraMinuto(c.TurnoInicio);
      t3 = HoraMinuto(c.TurnoFim);
      t4 = "2359";
    } else {
      t1 = HoraMinuto(c.TurnoInicio);
      t2 = HoraMinuto(c.TurnoFim);
    }
  }
  // Registration counts only when reply characters 2..3 are "FG"; the wait is 2000 ms.
  const std::string r = Enviar("?F" + permissao + c.Controle + "G" + c.Cartao + t1 + t2 + t3 + t4, 2000, true);
  return CampoDaResposta(r, 2, 2) == "FG" ? TRetornoCadastroCartao::Cadastrado : TRetornoCadastroCartao::NaoCadastrado;
}

bool TCBC06::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo&) { return SemCadastroVeiculo("cbc06"); }

bool TCBC06::ExcluirCartaoIdentificacao(const TCartaoIdenficacao& c) {
  // Deletion sends ?FFFA, the card, 00, the card id in six digits and eight zeros; success again
  // needs "FG" at 2..3.
  const std::string r = Enviar(
      "?FFFA" + c.Cartao + "00" + ZerosEsquerda(std::to_string(c.idCartao), 6) + "00000000", 2000, true);
  return CampoDaResposta(r, 2, 2) == "FG";
}

ListaCartoesIdentificacao TCBC06::ConsultarListaCartoesIdentificacao() { return Varrer({}, nullptr); }

}  // namespace vorzo::equipamento
