// The road of every package: one parse, the data-package rows and the members read from it, and
// the masked copy that goes to the log.
#include "framework/JsonLeitor.hpp"
#include "framework/Mascara.hpp"
#include "framework/UtilsJson.hpp"
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"

namespace vorzo::fuzz {

void Json(std::string_view entrada) {
  std::string erro;
  const std::optional<JsonNo> lido = JsonLeitor::parse(entrada, &erro);
  Exigir(lido.has_value() || !erro.empty(), "a refused package gives no reason");
  if (lido) {
    try {
      for (const JsonNo& linha : LinhasPacoteDados(*lido)) (void)linha.valorTexto();
    } catch (const vorzo::Erro&) {
    }
    try {
      // The members the operations read, and every member the package has.
      for (const char* nome : {"OBJ", "CAM", "DAD", "RET", "MEN", "CODIGO", "TOKEN"})
        (void)UtilsJson::getValueTag(lido, entrada, nome);
      if (lido->isObjeto())
        for (const JsonMembro& m : lido->membros()) (void)UtilsJson::getValueTag(lido, entrada, m.nome);
    } catch (const vorzo::Erro&) {
    }
  }
  try {
    (void)MascararSegredosJson(entrada);
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Json)
