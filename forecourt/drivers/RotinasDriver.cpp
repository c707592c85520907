#include "forecourt/drivers/RotinasDriver.hpp"

#include <cmath>
#include <exception>

#include "forecourt/CompanyTech.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

std::string CampoDaResposta(std::string_view resposta, int posicao, int tamanho) {
  if (posicao < 1) posicao = 1;
  if (tamanho <= 0 || static_cast<std::size_t>(posicao) > resposta.size()) return {};
  return std::string(resposta.substr(static_cast<std::size_t>(posicao - 1), static_cast<std::size_t>(tamanho)));
}

std::int64_t CampoInteiro(std::string_view texto) { return TextoParaInteiro(texto); }

std::int64_t CampoInteiroOuZero(std::string_view texto) { return LerInteiro(texto).value_or(0); }

// ---------------------------------------------------------------------------------------------

std::optional<std::string> TextoFixo(double valor, int inteiros, int casas, TCasasCampo casasCampo) {
  if (!std::isfinite(valor) || valor < 0) return std::nullopt;
  if (valor >= std::pow(10.0, inteiros)) return std::nullopt;  // not even worth rounding
  std::string texto;
  try {
    // FormatarNumeroFixo drops the fraction past `casas` itself.
    const double campo = casasCampo == TCasasCampo::Arredondar ? ArredondarPorTexto(valor, casas) : valor;
    texto = FormatarNumeroFixo(inteiros + casas, casas, campo);
  } catch (const ErroConversao&) {
    return std::nullopt;
  }
  if (static_cast<int>(texto.size()) != inteiros + casas) return std::nullopt;  // 9999.999 -> 10000.00
  return texto;
}

std::optional<std::string> CampoParaBomba(double valor, int inteiros, int casas, std::string_view oque,
                                          std::string_view cc, TCasasCampo casasCampo) {
  const auto recusar = [&](const std::string& motivo) -> std::optional<std::string> {
    GravarLog(std::string(oque) + " não enviado ao bico " + std::string(cc) + ": " + motivo);
    return std::nullopt;
  };
  if (!std::isfinite(valor)) return recusar("valor que não é um número finito");
  const std::string lido = TextoDecimal(valor);
  if (valor <= 0) return recusar(lido + " não é maior que zero");
  std::optional<std::string> texto = TextoFixo(valor, inteiros, casas, casasCampo);
  if (!texto) return recusar(lido + " fora do campo de " + std::to_string(inteiros + casas) + " dígitos");
  if (texto->find_first_not_of('0') == std::string::npos) return recusar(lido + " fica zero no campo");
  return texto;
}

bool ValorParaBomba(double valor, int inteiros, int casas, std::string_view oque, std::string_view cc,
                    TCasasCampo casasCampo) {
  return CampoParaBomba(valor, inteiros, casas, oque, cc, casasCampo).has_value();
}

std::optional<std::string> TextoValor(double valor, std::string_view cc) {
  return CampoParaBomba(valor, 4, 2, "Preset", cc);
}

int CasasDoDivisor(int divisor) {
  for (int casas = 0, potencia = 1; casas <= 3; ++casas, potencia *= 10)
    if (potencia == divisor) return casas;
  return -1;
}

std::optional<std::string> TextoPreco(double preco, int divisorPreco, std::string_view cc, int digitos) {
  // Divisors are powers of ten from 1 to 1000 (two bits of the decimal code).
  const int casas = CasasDoDivisor(divisorPreco);
  if (casas < 0) {
    GravarLog("Preço não enviado ao bico " + std::string(cc) + ": divisor de preço " + std::to_string(divisorPreco) +
              " desconhecido");
    return std::nullopt;
  }
  return CampoParaBomba(preco, digitos - casas, casas, "Preço", cc);
}

std::optional<std::string> TextoPrecoDoBico(const std::string& cc, double preco, bool duasCasas) {
  return TextoPreco(preco, duasCasas ? 100 : 1000, cc);
}

const char* DigitoNivel(TNivelPreco nivel) {
  switch (nivel) {
    case TNivelPreco::PRECO_A: return "0";
    case TNivelPreco::PRECO_B: return "1";
    case TNivelPreco::PRECO_C: return "2";
  }
  return "0";
}

bool RegistroCbcInteiro(std::string_view r, std::size_t tamanho) {
  std::string falha;
  if (r.empty() || r.front() != '(') {
    falha = "resposta sem o início (";
  } else if (r.size() != tamanho) {
    falha = std::string(r.size() < tamanho ? "resposta curta" : "resposta longa") + " (" + std::to_string(r.size()) +
            " de " + std::to_string(tamanho) + " caracteres)";
  } else {
    return true;
  }
  GravarLog("Abastecimento não lido: " + falha + " <-" + EscaparBytes(r));
  return false;
}

// ---------------------------------------------------------------------------------------------

bool TodosFinitos(std::initializer_list<double> valores) {
  for (const double v : valores) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kDataHoraInvalidos = "[Data Hora Tempo inválidos]";

int Faixa(std::string_view texto, int minimo, int maximo) {
  const std::optional<std::int64_t> n = LerInteiro(texto, minimo, maximo);
  if (!n) throw ErroConversao("campo de data ou hora inválido: '" + std::string(texto) + "'");
  return static_cast<int>(*n);
}

}  // namespace

void PreencherDataHora(TAbastecimento& a, const DataHoraLida& d) {
  a.abt_ds_tempo = d.tempo;
  try {
    const std::string minutos = CampoDaResposta(d.tempo, 1, 2);
    const std::string segundos = CampoDaResposta(d.tempo, 3, 2);
    Faixa(minutos, 0, 59);
    Faixa(segundos, 0, 59);
    const std::string duracao = "00:" + minutos + ":" + segundos;

    PartesDataHora hora;
    hora.hora = Faixa(d.hora, 0, 23);
    hora.minuto = Faixa(d.minuto, 0, 59);
    hora.segundo = d.segundo.empty() ? 0 : Faixa(d.segundo, 0, 59);
    const double diasHora = CodificarDataHora(hora);

    const double hoje = std::floor(AgoraDias());
    const int mes = Faixa(d.mes, 1, 12);
    const int dia = Faixa(d.dia, 1, 31);
    const bool anoCorrente = d.ano.empty();
    const PartesDataHora hojePartes = DecodificarDataHora(hoje);
    int ano = anoCorrente ? hojePartes.ano : 2000 + Faixa(d.ano, 0, 99);
    auto data = [&](int a) -> double {
      if (dia > DiasNoMes(a, mes)) throw ErroConversao("data inválida");
      return CodificarDataHora(PartesDataHora{a, mes, dia, 0, 0, 0, 0});
    };
    double diasData = data(ano);
    if (anoCorrente) {
      // The controller's clock may be a little ahead of ours: tomorrow is still this year, and
      // only a date further ahead is a record of last year read after New Year.
      if (diasData > hoje + 1)
        diasData = data(--ano);
      else if (mes == 1 && dia == 1 && hojePartes.mes == 12 && hojePartes.dia == 31)
        diasData = data(++ano);
    }

    a.abt_tm_duracao = duracao;
    a.abt_tm_abastecimento = TTime{diasHora};
    a.abt_dt_abastecimento = TDateTime{diasData};
  } catch (const ErroConversao&) {
    DataHoraInvalida(a);
  }
}

void DataHoraInvalida(TAbastecimento& a) {
  const double agora = AgoraDias();
  a.abt_tm_duracao = "00:00:00";
  a.abt_tm_abastecimento = TTime{agora - std::floor(agora)};
  a.abt_dt_abastecimento = TDateTime{std::floor(agora)};
  a.abt_ds_erro += kDataHoraInvalidos;
}

void DefinirDataHora(TAbastecimento& a, std::optional<double> hora, std::optional<double> data) {
  if (hora && data) {
    a.abt_tm_abastecimento = TTime{*hora};
    a.abt_dt_abastecimento = TDateTime{*data};
  } else {
    DataHoraInvalida(a);
  }
}

std::vector<TCartaoNaoCadastrado> SemCartaoNaoCadastrado() {
  GravarLog("LerCartaoNaoCadastrado não implementado para esse equipamento");
  return {};
}

bool SemPresetIdentificado() {
  GravarLog("PresetIdentificado não implementado para esse equipamento");
  return false;
}

TRetornoCadastroCartao SemCadastroIdentificacao(std::string_view linha) {
  GravarLog(std::string(linha));
  return TRetornoCadastroCartao::NaoCadastrado;
}

bool SemCadastroVeiculo(std::string_view driver) {
  GravarLog("CadastroCartaoVeiculo não implementado para " + std::string(driver));
  return false;
}

bool SemExclusaoIdentificacao() {
  GravarLog("ExcluirCartaoIdentificacao não implementado para esse equipamento");
  return false;
}

ListaCartoesIdentificacao SemListaIdentificacao() {
  GravarLog("ConsultarListaCartoesIdentificacao não implementado para esse equipamento");
  return {};
}

int DiaDaSemana(double dias) {
  // Day 0 (30/12/1899) was a Saturday.
  const long long d = static_cast<long long>(std::floor(dias));
  return static_cast<int>((((d - 1) % 7) + 7) % 7) + 1;
}

// ---------------------------------------------------------------------------------------------

std::string GetCodVirgulaBico(const TListaBicos& bicos, std::string_view codigo) {
  for (const TBico& b : bicos.Bicos())
    if (b.bic_ds_concentrador == codigo) return b.bic_ds_cod_virgula;
  return {};
}

std::string CodVirgulaParaPreco(const TListaBicos& bicos, const std::string& cc) {
  std::string virgula = GetCodVirgulaBico(bicos, cc);
  if (virgula.empty()) GravarLog("Cod Virgula  bico " + cc + " não configurado");
  return virgula;
}

std::string GetReferenciaBico(const TListaBicos& bicos, std::string_view codigo) {
  for (const TBico& b : bicos.Bicos()) {
    if (b.bic_ds_concentrador != codigo) continue;
    if (b.bic_cd_fusion_bico >= 1) return EspacosEsquerda(std::to_string(b.bic_cd_fusion_bico), 3);
    return b.bic_ds_referencia;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

namespace {

// A controller that answers "(0)" this many times in a row for one slot is taken as stuck.
constexpr int kRepeticoesMaximas = 6;
const std::string kFimCartoes(16, 'F');
const std::string kSlotVazio(16, '0');

// A card number is 16 letters or digits.
bool CartaoValido(std::string_view cartao) {
  if (cartao.size() != 16) return false;
  for (char ch : cartao) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (!((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))) return false;
  }
  return true;
}

}  // namespace

ListaCartoesIdentificacao VarrerCartoes(const std::function<std::string(int slot)>& lerSlot, int limite,
                                        std::string_view procurado, bool* achado) {
  ListaCartoesIdentificacao lista;
  if (achado) *achado = false;
  if (limite <= 0) limite = kLimiteSlotsCartoesPadrao;
  int repeticoes = 0;
  for (int slot = 0;;) {
    if (slot >= limite) {
      GravarLog("Leitura dos cartões interrompida: mais de " + std::to_string(limite) + " posições lidas");
      return lista;
    }
    const std::string resposta = lerSlot(slot);
    if (Trim(resposta).empty()) {
      GravarLog("Leitura dos cartões interrompida: sem resposta na posição " + std::to_string(slot));
      return lista;
    }
    if (resposta == "(0)") {
      if (++repeticoes >= kRepeticoesMaximas) {
        GravarLog("Leitura dos cartões interrompida: posição " + std::to_string(slot) + " sem dados após " +
                  std::to_string(repeticoes) + " tentativas");
        return lista;
      }
      continue;
    }
    repeticoes = 0;
    const std::string cartao = CampoDaResposta(resposta, 16, 16);
    if (!CartaoValido(cartao)) {
      // An answer of another kind ("(X)", a cut reply): the slot is unknown, so is the list.
      GravarLog("Leitura dos cartões interrompida: resposta sem cartão na posição " + std::to_string(slot) + " <-" +
                EscaparBytes(resposta));
      return lista;
    }
    if (cartao == kFimCartoes) {
      lista.completa = true;
      return lista;
    }
    if (!procurado.empty() && cartao == procurado) {
      if (achado) *achado = true;
      return lista;
    }
    if (cartao != kSlotVazio) {
      TCartaoIdenficacao c;
      c.idCartao = slot;
      c.Cartao = cartao;
      c.turnoInicialA = CampoDaResposta(resposta, 32, 4);
      c.turnoFinalA = CampoDaResposta(resposta, 36, 4);
      c.turnoInicialB = CampoDaResposta(resposta, 40, 4);
      c.turnoFinalB = CampoDaResposta(resposta, 44, 4);
      c.tipo = CampoDaResposta(resposta, 48, 2);
      c.ativo = true;
      lista.cartoes.push_back(std::move(c));
    }
    ++slot;
  }
}

std::optional<TCartaoNaoCadastrado> CartaoNaoCadastradoDaResposta(std::string_view resposta) {
  if (Trim(resposta).empty() || resposta == "(0)" || CampoDaResposta(resposta, 1, 10) == ">!00020C56")
    return std::nullopt;
  TCartaoNaoCadastrado c;
  if (CampoDaResposta(resposta, 1, 2) != ">!") {
    c.Cartao = CampoDaResposta(resposta, 3, 16);
    c.Sensor = CampoDaResposta(resposta, 19, 2);
  } else {
    c.Cartao = CampoDaResposta(resposta, 23, 16);
    c.Sensor = CampoDaResposta(resposta, 15, 2);
    if (c.Sensor == "00") c.Sensor = CampoDaResposta(resposta, 17, 2);
    if (c.Sensor == "00") c.Sensor = CampoDaResposta(resposta, 19, 2);
  }
  c.DataHora = TDateTime{AgoraDias()};
  return c;
}

std::string CortarAposParentese(std::string_view resposta) {
  const std::size_t p = resposta.find(')');
  return std::string(p == std::string_view::npos ? resposta : resposta.substr(0, p + 1));
}

std::string DiaHoraMinutoAgora() {
  const PartesDataHora p = DecodificarDataHora(AgoraDias());
  auto dois = [](int n) { return ZerosEsquerda(std::to_string(n), 2); };
  return dois(p.dia) + dois(p.hora) + dois(p.minuto);
}

std::optional<TDriverTexto::PrecoParaEnvio> TDriverTexto::PrecoDoBico(const std::string& cc, double preco,
                                                                       TCampoPreco campo) {
  const std::string virgula = CodVirgulaParaPreco(*vBicos, cc);
  if (virgula.empty()) return std::nullopt;
  int divisor = DivisorPrecoUnitario(virgula);
  if (campo == TCampoPreco::Horustech) divisor = divisor == 100 ? 100 : 1000;
  std::optional<std::string> texto = TextoPreco(preco, divisor, cc, campo == TCampoPreco::Horustech ? 6 : 4);
  if (!texto) return std::nullopt;
  const double formatado = static_cast<double>(CampoInteiroOuZero(*texto)) / divisor;
  // Prices carry three decimals: less than half of the third is no rounding of the field's.
  if (std::abs(formatado - preco) < 0.0005) {
    precosArredondados_.erase(cc);
  } else if (const auto it = precosArredondados_.find(cc); it == precosArredondados_.end() || it->second != preco) {
    precosArredondados_[cc] = preco;
    GravarLog("Preço " + TextoDecimal(preco) + " do bico " + cc + " enviado como " + TextoDecimal(formatado) +
              ": o campo de preço do código de vírgula " + virgula + " tem " + std::to_string(CasasDoDivisor(divisor)) +
              " casa(s) decimal(is)");
  }
  return PrecoParaEnvio{std::move(*texto), formatado};
}

retornoTrocaPreco TDriverTexto::TrocaPrecoHorustech(const std::string& cc, double preco, TNivelPreco nivel,
                                                     int tempoMs) {
  retornoTrocaPreco ret;
  const std::optional<PrecoParaEnvio> campo = PrecoDoBico(cc, preco, TCampoPreco::Horustech);
  if (!campo) return TrocaRecusada();
  const std::string referencia = Copiar(GetReferenciaBico(*vBicos, cc), 2, 2);
  const std::string comando = AdicionaChecksum(">?000B32" + referencia + DigitoNivel(nivel) + campo->texto, true);
  const std::string resposta =
      vDevice.EnviaComando(comando, tempoMs, OpcoesEnvio{.enquadrar = false, .logarEnquadrado = false});
  // Only a whole frame confirms it, whatever its first character.
  if (const std::string falha = FalhaDoQuadroHorustech(resposta, 0); !falha.empty()) {
    GravarLog("Troca de preço do bico " + cc + " não confirmada: " + falha);
  } else {
    // Character 11 of the reply, read only inside the body: a short body would put the checksum
    // (a hexadecimal "A") there.
    ret.sucesso = CampoDaResposta(CorpoDoQuadroHorustech(resposta), 5, 1) == "A";
  }
  ret.precoFormatado = campo->formatado;
  return ret;
}

}  // namespace vorzo::equipamento
