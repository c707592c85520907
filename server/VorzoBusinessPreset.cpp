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
double VolumeDoPacote(std::string_view pacote) {
  std::optional<ordered_json> json;
  try {
    json = UtilsJson::newJsonObject(pacote);
  } catch (const Erro&) {
    return 0;
  }
  if (!json) return 0;
  const auto it = json->find("VOLUME");
  if (it == json->end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return 0;
  try {
    return TextoParaDouble(it->get_ref<const std::string&>());
  } catch (const ErroConversao&) {
    return 0;
  }
}

}  // namespace

std::string TVorzoBusiness::PresetBomba(std::string_view pacote) {
  using namespace equipamento;

  const std::optional<std::string> referencia = ReferenciaBico(UtilsJson::getValueTag(pacote, "BICO"));
  const TBico bico = referencia ? TBicoDao(Conexao()).Read(*referencia) : TBico{};
  if (bico.bic_cd_bico == 0) throw Erro("BICO não encontrado.");

  TConcentrador concentrador = TConcentradorDao(Conexao()).Read(bico.bic_cd_concentrador);
  concentrador.Ambiente(AmbienteOuPadrao(ambientePista_));
  concentrador.lerBicos(Conexao());

  const TFuncionario funcionario =
      TFuncionarioDao(Conexao()).ReadReferencia(ZerosEsquerda(UtilsJson::getValueTag(pacote, "FUNCIONARIO"), 5));
  if (funcionario.fun_cd_funcionario == 0) throw Erro("Funcionario não encontrado.");
  if (Trim(funcionario.fup_ds_identfid).empty())
    throw Erro("Cartao de identificação não configurado para o funcionario.");
  const std::string tag = funcionario.fup_ds_identfid.substr(0, funcionario.fup_ds_identfid.find(';'));

  const double volume = VolumeDoPacote(pacote);
  // A negative volume is no volume either, nor one that rounds to zero in the pump's field of
  // hundredths (0,004 would go as "000000"): it would be stored and then refused by the driver.
  if (!(volume > 0) || !std::isfinite(volume) || !(ArredondarPorTexto(volume, 2) > 0))
    throw Erro("Volume não informado.");
  // "1e3" would be taken for a thousand litres: a terminal that writes that has sent something
  // else than it meant.
  if (const std::string escrito = UtilsJson::getValueTag(pacote, "VOLUME");
      escrito.find_first_of("eE") != std::string::npos)
    throw Erro("Volume com expoente não é aceito: " + escrito + ".");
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
