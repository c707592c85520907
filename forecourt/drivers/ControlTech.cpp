/*
 * Drives ControlTech controllers through the vendor's shared library, found through key
 * BIBLIOTECA_CTECH or as ControlTech32.so in the library folder. ResolverEntradas resolves its ten
 * entry points by name. Library calls come after Vincular, and an operation fails or returns an
 * empty result when the library cannot be bound. Conectar opens the line and fills bicosct_ with
 * the nozzle numbers the controller has configured, the list LerStatus then polls. Fuelings,
 * totals and configuration come back as text in fixed buffers, cut at their first zero byte and
 * read by 1-based columns.
 */
#include "forecourt/drivers/ControlTech.hpp"

#include <cstring>

#include "forecourt/DmDevice.hpp"
#include "forecourt/drivers/BibliotecasFornecedores.hpp"
#include "forecourt/drivers/RotinasDriver.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace fo = fornecedores;

// Without a configured path, uses ControlTech32.so from the station's library folder.
TControlTech::TControlTech(const CriacaoDriver& criacao)
    : TControlTech(criacao, CaminhoBibliotecaFornecedor(kBibliotecaCtech, "ControlTech32.so")) {}

TControlTech::TControlTech(const CriacaoDriver& criacao, std::filesystem::path biblioteca)
    : TDriverBiblioteca(criacao, std::move(biblioteca), "ControlTech") {}

bool TControlTech::ResolverEntradas() {
  // All ten entry points must resolve; && stops at the first missing one, which makes the result
  // false.
  return Resolver(f_.InicializaCom, "InicializaCom") && Resolver(f_.GetConfig, "GetConfig") &&
         Resolver(f_.GetAbastecimento, "GetAbastecimento") && Resolver(f_.ApagaAbastecimento, "ApagaAbastecimento") &&
         Resolver(f_.GetStatusBico, "GetStatusBico") && Resolver(f_.GetEncerrantes, "GetEncerrantes") &&
         Resolver(f_.AutorizaAbastecimento, "AutorizaAbastecimento") &&
         Resolver(f_.CancelaAutorizacao, "CancelaAutorizacao") && Resolver(f_.PresetValor, "PresetValor") &&
         Resolver(f_.AlteraPreco, "AlteraPreco");
}

bool TControlTech::Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull, const std::string& Porta,
                            const std::string& IP) {
  if (!Vincular()) return false;
  const int32_t porta = CodigoInteiro(Porta);
  // Over TCP the serial number is 0 and the IP goes with the port number. Otherwise the port
  // number is the serial line, with an empty IP and port 0.
  const int32_t r = pTipoProtocolo == TEquipamentoProtocolo::TCP ? f_.InicializaCom(0, IP.c_str(), porta)
                                                                  : f_.InicializaCom(porta, "", 0);
  // Only a line the library opened counts as connected: otherwise the reading cycle would never
  // try a dead line again.
  if (r != 0) {
    GravarLog("ControlTech: InicializaCom retornou " + std::to_string(r));
    return false;
  }
  LerConfiguracaoBicos();
  return true;
}

bool TControlTech::Conectar(TModeloEquipamento, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                            const std::string& Porta, const std::string& IP) {
  return Conectar(pTipoProtocolo, pTipoStringFull, Porta, IP);
}

void TControlTech::LerConfiguracaoBicos() {
  // The 1-based columns of the eight two-digit nozzle numbers in each configuration reply.
  static constexpr int kPosicoes[] = {8, 10, 12, 14, 17, 19, 21, 23};
  TBicosct bicos;
  // Six pumps by four sides makes 24 GetConfig calls; a pair whose call fails is skipped.
  for (int32_t bomba = 1; bomba <= 6; ++bomba) {
    for (int32_t lado = 1; lado <= 4; ++lado) {
      std::memset(configuracao_, 0, sizeof configuracao_);
      if (f_.GetConfig(bomba, lado, configuracao_) != 0) continue;
      // The last byte is forced to zero so the string built next stops inside the buffer.
      configuracao_[sizeof configuracao_ - 1] = '\0';
      const std::string lida(configuracao_);
      for (int p : kPosicoes) {
        const std::string numero = Copiar(lida, p, 2);
        // "00" marks an empty slot; duplicate numbers are kept.
        if (numero != "00") bicos.push_back(static_cast<int32_t>(CampoInteiro(numero)));
      }
    }
  }
  // The list is replaced whole, so a reconnect forgets numbers that are no longer configured.
  bicosct_ = std::move(bicos);
}

std::unique_ptr<TAbastecimento> TControlTech::LerAbastecimento(int32_t) {
  if (!Vincular()) return nullptr;
  std::memset(abastecimento_, 0, sizeof abastecimento_);
  if (f_.GetAbastecimento(abastecimento_) != 0) return nullptr;
  // The record ends at its first zero: a text column cannot hold one.
  const std::string bytes(abastecimento_, strnlen(abastecimento_, fo::kCtTamanhoAbastecimento));
  GravarLog("[RX]-GetAbast-" + EscaparBytes(bytes));
  // The library's 8-bit text as the program's UTF-8 (Windows-1252 where it is not UTF-8).
  const std::string registro = DecodificarTextoIni(bytes);
  // Only a record that starts with "o" and whose 6th character is not "A" is decoded.
  if (Copiar(registro, 1, 1) != "o" || Copiar(registro, 6, 1) == "A") return nullptr;
  return MontaAbastecimento(registro);
}

std::unique_ptr<TAbastecimento> TControlTech::MontaAbastecimento(const std::string& r) {
  auto a = std::make_unique<TAbastecimento>();
  a->abt_ds_string_full = r;
  a->Integridade = true;
  a->abt_cd_reg_automacao = static_cast<int32_t>(CampoInteiro(Copiar(r, 7, 4)));
  a->abt_ds_codigo_cbc = Copiar(r, 11, 2);
  const std::string virgula = Copiar(r, 25, 1);
  a->abt_ds_cod_virgula = virgula;
  a->abt_vl_preco_unitario =
      static_cast<double>(CampoInteiro(Copiar(r, 27, 4))) / (virgula == "3" ? 1000.0 : 100.0);
  a->abt_vl_quantidade_cbc = static_cast<double>(CampoInteiro(Copiar(r, 31, 8))) / 1000.0;
  a->abt_vl_abastecimento = static_cast<double>(CampoInteiro(Copiar(r, 39, 8))) / 100.0;
  // The two digits at 92..93 go before the eight at 47..54, so "12" and "34567890" give
  // 12345678.90.
  a->abt_vl_encerrante_automacao = static_cast<double>(CampoInteiro(Copiar(r, 92, 2) + Copiar(r, 47, 8))) / 100.0;
  a->abt_ds_cartao_1 = Copiar(r, 63, 8);
  // No duration in this record: "0000" gives "00:00:00".
  PreencherDataHora(*a, DataHoraLida{.tempo = "0000",
                                     .dia = Copiar(r, 19, 2),
                                     .mes = Copiar(r, 21, 2),
                                     .ano = Copiar(r, 23, 2),
                                     .hora = Copiar(r, 13, 2),
                                     .minuto = Copiar(r, 15, 2),
                                     .segundo = Copiar(r, 17, 2)});
  // The duration PreencherDataHora built is emptied, so the fueling keeps none.
  a->abt_ds_tempo.clear();
  return a;
}

bool TControlTech::IncrementarPonteiroAbastecimento(const TAbastecimento& pAbastecimento) {
  if (!Vincular()) return false;
  // The library's result is ignored; the call returns true once the library is bound.
  f_.ApagaAbastecimento(pAbastecimento.abt_cd_reg_automacao);
  return true;
}

std::string TControlTech::LerStatus() {
  std::string status;
  if (!Vincular()) return status;
  // The numbers the controller has configured, which need not run from 1 without gaps.
  for (const int32_t numero : bicosct_) {
    char lido[fo::kCtTamanhoStatus] = {};
    // A failed read adds nothing to the returned string, so its letters need not line up with
    // bicosct_.
    if (f_.GetStatusBico(numero, lido) != 0) continue;
    const char c = lido[0];
    // DadosBico keeps the last raw character read, even a zero.
    DadosBico = c;
    if (c == '\0') {
      GravarLog("ControlTech status do bico " + std::to_string(numero) + ": nula");
      continue;
    }
    std::string letra(1, c);
    // P becomes L, O and e become F, and L becomes C; other characters pass unchanged.
    switch (c) {
      case 'P': letra = "L"; break;
      case 'O': letra = "F"; break;
      case 'L': letra = "C"; break;
      case 'e': letra = "F"; break;
      default: break;
    }
    status += letra;
    for (TBico& b : vBicos->Bicos()) {
      // Only the first nozzle whose code reads as this number is updated; a code that is not a
      // number reads as zero.
      if (CampoInteiroOuZero(b.bic_ds_concentrador) == numero) {
        b.bic_fl_status = letra;
        break;
      }
    }
  }
  return status;
}

bool TControlTech::Preset(const std::string& cc, double pPreco) {
  if (!Vincular()) return false;
  // Seven digits, two of them decimals, the rest of the fraction dropped: 12.345 is "0001234".
  const std::optional<std::string> valor = CampoParaBomba(pPreco, 5, 2, "Preset", cc, TCasasCampo::Truncar);
  if (!valor) return false;
  // A zero return from the library counts as success.
  return f_.PresetValor(CodigoInteiro(cc), valor->c_str()) == 0;
}

bool TControlTech::PresetIdentificado(const std::string&, double, const std::string&, TIdentificadorPreset,
                                      TTipoPreset, bool) {
  return SemPresetIdentificado();
}

bool TControlTech::AlteraEstadoBico(const std::string& cc, TEquipamentoModoBomba pModo) {
  switch (pModo) {
    case TEquipamentoModoBomba::Libera:
    case TEquipamentoModoBomba::AutorizaUnicoAbastecimento:
      // Release and single authorization share one library call, and block and stop share another;
      // each case binds the library itself.
      return Vincular() && f_.AutorizaAbastecimento(CodigoInteiro(cc)) == 0;
    case TEquipamentoModoBomba::Bloqueia:
    case TEquipamentoModoBomba::ParaAbastecimento:
      return Vincular() && f_.CancelaAutorizacao(CodigoInteiro(cc)) == 0;
    case TEquipamentoModoBomba::DesabilitarSensor:
    case TEquipamentoModoBomba::HabilitarSensor:
      // The sensor modes have no library call here and return false without binding.
      break;
  }
  return false;
}

retornoTotaisBico TControlTech::LeituraTotaisBico(const std::string& cc) {
  retornoTotaisBico ret;
  if (!Vincular()) return ret;
  std::memset(encerrantes_, 0, sizeof encerrantes_);
  // Any failure returns the default result, with no nozzle code.
  if (f_.GetEncerrantes(CodigoInteiro(cc), encerrantes_) != 0) return ret;
  const std::string r(encerrantes_, strnlen(encerrantes_, fo::kCtTamanhoEncerrantes));
  ret.BicDsCodigoConcentrador = Copiar(cc, 1, 2);
  ret.Encerrante = static_cast<double>(CampoInteiro(Copiar(r, 4, 8))) / 100.0;
  // Totalizer at 4..11 in hundredths; the price at 20..23 is always in thousandths, whatever the
  // nozzle's decimal code.
  ret.Preco = static_cast<double>(CampoInteiro(Copiar(r, 20, 4))) / 1000.0;
  return ret;
}

std::vector<TCartaoNaoCadastrado> TControlTech::LerCartaoNaoCadastrado() { return SemCartaoNaoCadastrado(); }

retornoTrocaPreco TControlTech::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco) {
  retornoTrocaPreco ret;
  const std::string virgula = CodVirgulaParaPreco(*vBicos, cc);
  // A nozzle without a decimal code is refused before binding; a failed bind instead returns the
  // default result.
  if (virgula.empty()) return TrocaRecusada();
  if (!Vincular()) return ret;
  const std::optional<std::string> texto = TextoPrecoDoBico(cc, pPreco, virgula == "2");
  if (!texto) return TrocaRecusada();
  double divisor = 1;
  // Decimal code "3" gives divisor 1000, so price text "5499" is reported as 5.499.
  for (std::int64_t i = CampoInteiro(virgula); i > 0; --i) divisor *= 10;
  // Set before the library call, so the price is reported even when the change fails.
  ret.precoFormatado = static_cast<double>(CampoInteiro(*texto)) / divisor;
  ret.sucesso = f_.AlteraPreco(CodigoInteiro(cc), texto->c_str()) == 0;
  return ret;
}

TRetornoCadastroCartao TControlTech::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario&) {
  return SemCadastroIdentificacao();
}

bool TControlTech::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo&) { return SemCadastroVeiculo("ControlTech"); }

bool TControlTech::ExcluirCartaoIdentificacao(const TCartaoIdenficacao&) { return SemExclusaoIdentificacao(); }

ListaCartoesIdentificacao TControlTech::ConsultarListaCartoesIdentificacao() { return SemListaIdentificacao(); }

}  // namespace vorzo::equipamento
