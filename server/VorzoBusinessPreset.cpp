// The pump preset of the terminals: an attendant authorises a pump for a volume. The server
// records an identified preset, then sends it to the nozzle's controller twice: first the preset
// number as the customer's identification, without releasing the pump, then the attendant's tag
// with the release. The terminal later finds the fueling by the preset number.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "forecourt/Bico.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/Preset.hpp"
#include "forecourt/drivers/RotinasDriver.hpp"
#include "framework/Erro.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsJson.hpp"
#include "records/Funcionario.hpp"
#include "server/VorzoBusiness.hpp"

namespace vorzo {

using nlohmann::ordered_json;

namespace {

// One lock per controller: the two calls of a preset must reach the controller back to back, or a
// second request's preset number could fall between them and the pump be released under it.
std::mutex& TravaDoConcentrador(int32_t codigo) {
  static std::mutex guarda;
  static std::map<int32_t, std::unique_ptr<std::mutex>> travas;
  std::lock_guard l(guarda);
  std::unique_ptr<std::mutex>& trava = travas[codigo];
  if (!trava) trava = std::make_unique<std::mutex>();
  return *trava;
}

// The identified preset's volume field of every controller that takes one (CBC, Horustech,
// EZForecourt, Fusion): four integer digits and two decimals.
constexpr int kInteirosVolume = 4, kCasasVolume = 2;

// "BICO" names the nozzle by its reference, an integer's text: read as every integer member is
// (blanks around it, a sign), its digits kept as written, since the station's references carry
// leading zeros ("01"). Nothing when it is no integer.
std::optional<std::string> ReferenciaBico(std::string_view texto) {
  if (!InteiroDoPacote(texto)) return std::nullopt;
  std::string referencia = Trim(texto);
  if (referencia.starts_with('+')) referencia.erase(0, 1);
  return referencia;
}

// "VOLUME": a JSON number by its value; a string with the decimal comma; anything else, a string
// that does not convert, or none, 0.
double VolumeDoPacote(const std::optional<JsonNo>& lido) {
  const JsonNo* volume = lido && lido->isObjeto() ? lido->membro("VOLUME") : nullptr;
  if (volume == nullptr) return 0;
  if (volume->isNumero()) return volume->numero();
  if (!volume->isTexto()) return 0;
  try {
    return TextoParaDouble(volume->texto());
  } catch (const ErroConversao&) {
    return 0;
  }
}

// "VOLUME" written with an exponent ("1e3", "2E1", "1,5e-3", a JSON number or a text), as written
// but for blanks around it; nothing for any other text. The form alone decides: 1e-3 is no small volume and 1e400 no huge
// one, just a terminal that sends something else than it means. A number beyond a double leaves
// the package invalid JSON, so it is read from where the parse stopped.
std::optional<std::string> VolumeComExpoente(std::string_view pacote, const std::optional<JsonNo>& lido) {
  const std::string escrito =
      lido ? UtilsJson::getValueTag(lido, pacote, "VOLUME") : JsonLeitor::NumeroForaDoAlcance(pacote, "VOLUME").value_or("");
  const std::string t = Trim(escrito);
  std::size_t i = 0, mantissa = 0;
  auto digitos = [&] {
    std::size_t n = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++n;
    return n;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  mantissa += digitos();
  if (i < t.size() && (t[i] == ',' || t[i] == '.')) {
    ++i;
    mantissa += digitos();
  }
  if (mantissa == 0 || i >= t.size() || (t[i] != 'e' && t[i] != 'E')) return std::nullopt;
  ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (digitos() == 0 || i != t.size()) return std::nullopt;
  return t;
}

}  // namespace

std::string TVorzoBusiness::PresetBomba(std::string_view pacote) {
  using namespace equipamento;

  // The volume's form first: a package whose volume no double holds is no JSON to read the rest from.
  const std::optional<JsonNo> lido = JsonLeitor::parse(pacote);
  if (const std::optional<std::string> escrito = VolumeComExpoente(pacote, lido))
    throw Erro("Volume com expoente não é aceito: " + *escrito + ".");

  const std::optional<std::string> referencia = ReferenciaBico(UtilsJson::getValueTag(lido, pacote, "BICO"));
  const TBico bico = referencia ? TBicoDao(Conexao()).Read(*referencia) : TBico{};
  if (bico.bic_cd_bico == 0) throw Erro("BICO não encontrado.");

  TConcentrador concentrador = TConcentradorDao(Conexao()).Read(bico.bic_cd_concentrador);
  concentrador.Ambiente(AmbienteOuPadrao(ambientePista_));
  concentrador.lerBicos(Conexao());

  const TFuncionario funcionario =
      TFuncionarioDao(Conexao()).ReadReferencia(ZerosEsquerda(UtilsJson::getValueTag(lido, pacote, "FUNCIONARIO"), 5));
  if (funcionario.fun_cd_funcionario == 0) throw Erro("Funcionario não encontrado.");
  if (Trim(funcionario.fup_ds_identfid).empty())
    throw Erro("Cartao de identificação não configurado para o funcionario.");
  const std::string tag = funcionario.fup_ds_identfid.substr(0, funcionario.fup_ds_identfid.find(';'));

  const double volume = VolumeDoPacote(lido);
  // A negative volume is no volume either, nor one that rounds to zero in the pump's field of
  // hundredths (0,004 would go as "000000"): it would be stored and then refused by the driver.
  if (!(volume > 0) || !std::isfinite(volume) || !(ArredondarPorTexto(volume, 2) > 0))
    throw Erro("Volume não informado.");
  // Checked before the row is stored: a volume the controller's field cannot hold never reaches it.
  if (!equipamento::TextoFixo(volume, kInteirosVolume, kCasasVolume, equipamento::TCasasCampo::Arredondar))
    throw Erro("Volume acima do máximo do concentrador: 9999,99 litros.");

  std::lock_guard trava(TravaDoConcentrador(concentrador.con_cd_concentrador));
  const bool conectado = concentrador.Conectar(true);
  concentrador.SetConectado(conectado);
  if (!conectado) {
    GravarLog("Equipamento Não Conectado");
    throw Erro("Equipamento não informado.");
  }
  GravarLog("Equipamento Conectado");
  // The port closes when the driver goes, still under the lock.
  struct Soltar {
    TConcentrador& c;
    ~Soltar() { c.Equipamento(nullptr); }
  } soltar{concentrador};

  TPresetIdentificadoDao presets(Conexao());
  TPresetIdentificado preset;
  preset.pri_cd_preset = static_cast<int32_t>(TextoParaInteiro(presets.GetKeyGenerateValue()));
  preset.pri_ds_string_preset = ZerosEsquerda(std::to_string(preset.pri_cd_preset), 16);
  preset.pri_ds_string_funcionario = tag;
  preset.pri_ds_cod_concentrador = bico.bic_ds_concentrador;
  preset.pri_vl_valor = volume;
  presets.incluir(preset, false, "pri_cd_preset");

  PEquipamento driver = concentrador.Equipamento();
  if (!driver->PresetIdentificado(preset.pri_ds_cod_concentrador, preset.pri_vl_valor, preset.pri_ds_string_preset,
                                  TIdentificadorPreset::Cliente, TTipoPreset::Volume, false))
    throw Erro("Não foi possivel liberar a bomba.");
  if (!driver->PresetIdentificado(preset.pri_ds_cod_concentrador, volume, preset.pri_ds_string_funcionario,
                                  TIdentificadorPreset::Frentista, TTipoPreset::Volume, true))
    throw Erro("Não foi possivel liberar a bomba.");

  ordered_json obj = ordered_json::object();
  obj["ID_PRESET"] = preset.pri_cd_preset;
  return UtilsJson::montaOBJ(TextoJson(obj));
}

void RegistrarOperacoesPreset() {
  RegistrarOperacao("PRESET_BOMBA", [](TVorzoBusiness& n, std::string_view p) { return n.PresetBomba(p); });
}

}  // namespace vorzo
