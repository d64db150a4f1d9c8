/*
 * Holds the agent's texts in six languages, one row per Text key, and turns texts that arrive in
 * English into the reader's language. text picks a row by key and a cell by language, falling back
 * to English when the cell is empty. format_text then fills numbered placeholders, and the
 * pseudo-language runs English through pseudo_text. localize_notice_text and localize_message
 * compare incoming English with the English cells, first as whole texts and then as patterns
 * through match_text, and re-render the captured values in the target row. Unrecognised text comes
 * back unchanged.
 */
#include "ui/strings.h"

#include <array>
#include <vector>

#include "text/unicode.h"
#include "ui/notice_card.h"

namespace velmir::ui {

namespace {

// One row per text: English, German, French, Spanish, Japanese, Simplified Chinese. German
// and French address the reader formally (Sie, vous), Spanish as usted. An empty cell
// falls back to English. French puts a no-break space before a colon.
struct Row {
  // A row's position in kRows must equal the value of its key, because row() indexes by key. The
  // static_asserts below hold the table to that.
  Text key;
  std::string_view en, de, fr, es, ja, zh;
};

// clang-format off
constexpr Row kRows[] = {
  {Text::HeadingActive, "Velmir is active", "Velmir ist aktiv", "Velmir est actif", "Velmir está activo",
   "Velmir が有効です", "Velmir 已启用"},
  {Text::HeadingNotSent, "Not sent", "Nicht gesendet", "Non envoyé", "No enviado", "送信されていません", "未发送"},
  {Text::HeadingSecondLook, "Worth a second look", "Bitte noch einmal prüfen", "À vérifier", "Conviene revisarlo",
   "もう一度ご確認ください", "请再检查一下"},
  {Text::HeadingNote, "A note on this one", "Ein Hinweis dazu", "Une remarque à ce sujet", "Una observación",
   "この内容についてのヒント", "关于此内容的提示"},
  {Text::ButtonGotIt, "Got it", "Verstanden", "Compris", "Entendido", "了解", "知道了"},
  {Text::ButtonWhatsRecorded, "What's recorded", "Was wird erfasst?", "Ce qui est enregistré", "Qué se registra",
   "記録される内容", "记录的内容"},
  {Text::ButtonRedact, "Redact", "Schwärzen", "Masquer", "Ocultar datos", "マスクする", "脱敏"},
  {Text::ButtonSendAnyway, "Send anyway", "Trotzdem senden", "Envoyer quand même", "Enviar de todos modos",
   "このまま送信", "仍然发送"},
  {Text::ButtonMore, "More", "Mehr", "Plus", "Más", "詳細", "更多"},
  {Text::ButtonLess, "Less", "Weniger", "Moins", "Menos", "閉じる", "收起"},
  {Text::KeyboardHint, "Press {0} to reach its buttons.", "Drücken Sie {0}, um die Schaltflächen zu erreichen.",
   "Appuyez sur {0} pour atteindre ses boutons.", "Pulse {0} para llegar a sus botones.",
   "{0} キーでボタンに移動できます。", "按 {0} 可转到其按钮。"},
  {Text::ActionPress, "Press", "Drücken", "Appuyer", "Pulsar", "押す", "按下"},

  {Text::DetectedIn, "{0} detected in {1}", "{0} in {1} erkannt", "Donnée sensible dans {1}\u00a0: {0}",
   "Se detectó en {1}: {0}", "{1} で{0}を検出しました", "在 {1} 中检测到{0}"},
  {Text::SentWith, "Sent with {0}", "Gesendet mit: {0}", "Envoyé avec\u00a0: {0}", "Enviado con: {0}",
   "{0}を含めて送信しました", "已发送，其中包含{0}"},
  {Text::SentToUnapproved, "Sent to {0}, which isn't an approved AI tool",
   "An {0} gesendet, kein freigegebenes KI-Tool", "Envoyé à {0}, qui n'est pas un outil d'IA approuvé",
   "Enviado a {0}, que no es una herramienta de IA aprobada", "承認されていない AI ツール {0} に送信しました",
   "已发送到 {0}，它不是经批准的 AI 工具"},
  {Text::NotApproved, "{0} isn't an approved AI tool", "{0} ist kein freigegebenes KI-Tool",
   "{0} n'est pas un outil d'IA approuvé", "{0} no es una herramienta de IA aprobada",
   "{0} は承認された AI ツールではありません", "{0} 不是经批准的 AI 工具"},
  {Text::RecordedAsOverride, "This was recorded as an override",
   "Dies wurde als Senden trotz Warnung erfasst", "Cet envoi a été enregistré malgré l'avertissement",
   "Se registró como envío a pesar del aviso", "警告後の送信として記録されました", "已记录为忽略提醒后发送"},
  {Text::PressEnterAgain, "Press Enter again to send anyway",
   "Drücken Sie erneut die Eingabetaste, um trotzdem zu senden",
   "Appuyez de nouveau sur Entrée pour envoyer quand même", "Pulse Intro de nuevo para enviarlo de todos modos",
   "このまま送信するには、もう一度 Enter キーを押してください", "再次按 Enter 键可仍然发送"},
  {Text::OrganizationBlocks, "Your organization blocks it. Use an approved AI tool instead",
   "Ihre Organisation sperrt dieses Tool. Verwenden Sie stattdessen ein freigegebenes KI-Tool",
   "Votre organisation le bloque. Utilisez plutôt un outil d'IA approuvé",
   "Su organización lo bloquea. Use una herramienta de IA aprobada",
   "組織によってブロックされています。承認された AI ツールをご利用ください",
   "您的组织已阻止该工具。请改用经批准的 AI 工具"},
  {Text::WarnWithMessage, "{0} Press Enter again to send anyway",
   "{0} Drücken Sie erneut die Eingabetaste, um trotzdem zu senden",
   "{0} Appuyez de nouveau sur Entrée pour envoyer quand même",
   "{0} Pulse Intro de nuevo para enviarlo de todos modos",
   "{0} このまま送信するには、もう一度 Enter キーを押してください", "{0} 再次按 Enter 键可仍然发送"},
  {Text::PastedWithoutCheck, "Pasted without a check", "Ohne Prüfung eingefügt", "Collé sans vérification",
   "Pegado sin comprobar", "確認されずに貼り付けられました", "已粘贴，未经检查"},
  {Text::PasteTooLarge, "This paste is too large to check", "Dieser eingefügte Text ist zu lang für eine Prüfung",
   "Ce contenu collé est trop volumineux pour être vérifié", "Lo que ha pegado es demasiado grande para comprobarlo",
   "貼り付けた内容が大きすぎて確認できません", "粘贴的内容过大，无法检查"},
  {Text::PasteAgain, "Paste again to send it anyway", "Fügen Sie den Text erneut ein, um ihn trotzdem zu senden",
   "Collez-le de nouveau pour l'envoyer quand même", "Péguelo de nuevo para enviarlo de todos modos",
   "このまま送信するには、もう一度貼り付けてください", "再次粘贴可仍然发送"},
  {Text::RedactOrEnter, "Redact it, or press Enter again to send anyway",
   "Schwärzen Sie die Angabe, oder drücken Sie erneut die Eingabetaste, um trotzdem zu senden",
   "Masquez-la, ou appuyez de nouveau sur Entrée pour envoyer quand même",
   "Oculte el dato, o pulse Intro de nuevo para enviarlo de todos modos",
   "マスクするか、このまま送信する場合はもう一度 Enter キーを押してください",
   "请脱敏处理，或再次按 Enter 键仍然发送"},
  {Text::RemoveBeforeSending, "Remove it before sending", "Entfernen Sie die Angabe vor dem Senden",
   "Retirez-la avant l'envoi", "Elimine el dato antes de enviar", "送信する前に削除してください",
   "请在发送前将其删除"},
  {Text::OnlyFileNames, "Only the file names were recorded, never their contents.",
   "Erfasst wurden nur die Dateinamen, nie der Inhalt.",
   "Seuls les noms des fichiers ont été enregistrés, jamais leur contenu.",
   "Solo se registraron los nombres de los archivos, nunca su contenido.",
   "記録されたのはファイル名だけで、内容は記録されていません。", "仅记录了文件名，从不记录文件内容。"},

  {Text::DisclosureTitle, "Prompts you send in {0} are recorded.", "Prompts, die Sie in {0} senden, werden erfasst.",
   "Les prompts que vous envoyez dans {0} sont enregistrés.", "Se registran los prompts que envía en {0}.",
   "{0} で送信したプロンプトは記録されます。", "您在 {0} 中发送的提示词会被记录。"},
  {Text::DisclosureBody, "Not your documents, your email, or your browsing.",
   "Nicht Ihre Dokumente, Ihre E-Mails oder Ihr Surfverhalten.",
   "Ni vos documents, ni vos e-mails, ni votre navigation.",
   "No sus documentos, su correo electrónico ni su navegación.",
   "文書、メール、閲覧履歴は記録されません。", "不会记录您的文档、电子邮件或浏览内容。"},
  {Text::DisclosureDetail,
   "Velmir records what you type, paste or drop into an AI assistant, the names of files you attach, and what "
   "the policy decided. It does not read your documents, your email or your browsing. Secrets it detects are "
   "removed before anything is stored.\n\nIn a terminal it records what you type in the session while an AI "
   "tool is running there, and a terminal is watched only when every session in its window is an AI session.",
   "Velmir erfasst, was Sie in einen KI-Assistenten eingeben, einfügen oder hineinziehen, die Namen angehängter "
   "Dateien und die Entscheidung der Richtlinie. Ihre Dokumente, E-Mails und Ihr Surfverhalten liest Velmir "
   "nicht. Erkannte vertrauliche Angaben werden entfernt, bevor etwas gespeichert wird.\n\nIn einem Terminal "
   "erfasst Velmir, was Sie in der Sitzung eingeben, während dort ein KI-Tool läuft. Ein Terminal wird nur "
   "überwacht, wenn jede Sitzung in seinem Fenster eine KI-Sitzung ist.",
   "Velmir enregistre ce que vous tapez, collez ou déposez dans un assistant d'IA, le nom des fichiers que vous "
   "joignez et la décision de la politique. Velmir ne lit ni vos documents, ni vos e-mails, ni votre "
   "navigation. Les secrets détectés sont supprimés avant tout enregistrement.\n\nDans un terminal, Velmir "
   "enregistre ce que vous tapez dans la session pendant qu'un outil d'IA y est exécuté, et un terminal n'est "
   "surveillé que si toutes les sessions de sa fenêtre sont des sessions d'IA.",
   "Velmir registra lo que escribe, pega o arrastra en un asistente de IA, los nombres de los archivos que "
   "adjunta y lo que decidió la directiva. No lee sus documentos, su correo electrónico ni su navegación. Los "
   "secretos que detecta se eliminan antes de guardar nada.\n\nEn un terminal, registra lo que escribe en la "
   "sesión mientras se ejecuta allí una herramienta de IA, y un terminal solo se supervisa cuando todas las "
   "sesiones de su ventana son sesiones de IA.",
   "Velmir は、AI アシスタントに入力、貼り付け、ドロップした内容、添付したファイルの名前、およびポリシーの判定を"
   "記録します。文書、メール、閲覧履歴は読み取りません。検出された機密情報は、保存される前に削除されます。\n\n"
   "ターミナルでは、AI ツールの実行中にそのセッションで入力した内容を記録します。ターミナルが監視されるのは、"
   "そのウィンドウ内のすべてのセッションが AI セッションである場合に限ります。",
   "Velmir 会记录您在 AI 助手中输入、粘贴或拖入的内容、您附加的文件名称，以及策略的判定结果。它不会读取您的"
   "文档、电子邮件或浏览内容。检测到的机密信息会在存储前被移除。\n\n在终端中，当有 AI 工具运行时，它会记录您在"
   "该会话中输入的内容；只有当终端窗口中的每个会话都是 AI 会话时，才会监视该终端。"},

  {Text::PreviewNotSentBody, "This was not sent. Choose how to continue.",
   "Dies wurde nicht gesendet. Wählen Sie, wie es weitergehen soll.",
   "Ce message n'a pas été envoyé. Choisissez comment continuer.", "Esto no se envió. Elija cómo continuar.",
   "送信されていません。続行方法を選択してください。", "此内容未发送。请选择后续操作。"},
  {Text::PreviewNoteTitle, "Add the audience and constraints", "Nennen Sie Zielgruppe und Vorgaben",
   "Précisez le public et les contraintes", "Indique el público y las restricciones",
   "対象読者と制約を追加しましょう", "补充受众和限制条件"},
  {Text::PreviewNoteBody, "Your prompts score low on context provision.", "Ihre Prompts geben wenig Kontext.",
   "Vos prompts manquent de contexte.", "Sus prompts aportan poco contexto.",
   "プロンプトの文脈情報が不足しています。", "您的提示词提供的背景信息较少。"},
  {Text::PreviewNoteDetail,
   "AI cannot guess who the answer is for or what it must avoid. Naming the audience and the constraints up "
   "front is the single change that moves this score most \u2014 say who will read it, what it must not "
   "include, and how long it should be.",
   "Eine KI kann nicht erraten, für wen die Antwort ist oder was sie vermeiden muss. Zielgruppe und Vorgaben "
   "gleich zu Beginn zu nennen, verbessert diesen Wert am meisten \u2013 sagen Sie, wer die Antwort liest, was "
   "sie nicht enthalten darf und wie lang sie sein soll.",
   "Une IA ne peut pas deviner à qui s'adresse la réponse ni ce qu'elle doit éviter. Préciser d'emblée le "
   "public et les contraintes est le changement qui améliore le plus ce score\u00a0: indiquez qui la lira, ce "
   "qu'elle ne doit pas contenir et quelle longueur elle doit avoir.",
   "La IA no puede adivinar para quién es la respuesta ni qué debe evitar. Indicar desde el principio el "
   "público y las restricciones es el cambio que más mejora esta puntuación: diga quién la leerá, qué no debe "
   "incluir y qué extensión debe tener.",
   "AI には、回答が誰に向けたものか、何を避けるべきかを推測できません。最初に対象読者と制約を伝えることが、"
   "このスコアを最も改善する方法です。誰が読むのか、何を含めてはいけないのか、どのくらいの長さにするのかを"
   "伝えましょう。",
   "AI 无法猜出答案是写给谁的，也不知道需要避免什么。一开始就说明受众和限制条件，是最能提高此分数的改变："
   "说明谁会阅读、不得包含哪些内容以及篇幅应为多长。"},

  {Text::CategorySsn, "ssn", "US-Sozialversicherungsnummer", "numéro de sécurité sociale américain",
   "número de la seguridad social de EE.\u00a0UU.", "米国社会保障番号", "美国社会安全号码"},
  {Text::CategoryCreditCard, "credit card", "Kreditkartennummer", "numéro de carte bancaire",
   "número de tarjeta de crédito", "クレジットカード番号", "信用卡号"},
  {Text::CategoryApiKey, "api key", "API-Schlüssel", "clé d'API", "clave de API", "API キー", "API 密钥"},
  {Text::CategoryUnapprovedApp, "unapproved app", "nicht freigegebene App", "application non approuvée",
   "aplicación no aprobada", "未承認のアプリ", "未经批准的应用"},
  {Text::CategoryAttachment, "attachment", "Anhang", "pièce jointe", "archivo adjunto", "添付ファイル", "附件"},
  {Text::ListSeparator, ", ", ", ", ", ", ", ", "、", "、"},

  {Text::BadgeActive, "VELMIR ACTIVE", "VELMIR AKTIV", "VELMIR ACTIF", "VELMIR ACTIVO", "VELMIR 有効",
   "VELMIR 已启用"},

  {Text::TooltipSignedIn, "Velmir: signed in as {0}", "Velmir: angemeldet als {0}",
   "Velmir\u00a0: connecté en tant que {0}", "Velmir: sesión iniciada como {0}",
   "Velmir: {0} としてサインイン済み", "Velmir：已以 {0} 身份登录"},
  {Text::TooltipSignedOut, "Velmir: not signed in. Click to sign in.",
   "Velmir: nicht angemeldet. Zum Anmelden klicken.", "Velmir\u00a0: non connecté. Cliquez pour vous connecter.",
   "Velmir: sin sesión iniciada. Haga clic para iniciar sesión.",
   "Velmir: サインインしていません。クリックしてサインインします。", "Velmir：未登录。单击以登录。"},
  {Text::NudgeTitle, "Sign in to Velmir", "Bei Velmir anmelden", "Connectez-vous à Velmir", "Inicie sesión en Velmir",
   "Velmir にサインイン", "登录 Velmir"},
  {Text::NudgeText, "Velmir isn't signed in, so it can't coach your AI use. Click here to sign in.",
   "Velmir ist nicht angemeldet und kann Sie daher bei der Nutzung von KI nicht unterstützen. Klicken Sie hier, "
   "um sich anzumelden.",
   "Velmir n'est pas connecté et ne peut donc pas vous accompagner dans votre usage de l'IA. Cliquez ici pour "
   "vous connecter.",
   "Velmir no ha iniciado sesión, así que no puede orientarle en su uso de la IA. Haga clic aquí para iniciar "
   "sesión.",
   "Velmir にサインインしていないため、AI の使い方をサポートできません。ここをクリックしてサインインしてください。",
   "Velmir 尚未登录，因此无法为您的 AI 使用提供指导。单击此处登录。"},
  {Text::SignedOutTitle, "Signed out", "Abgemeldet", "Déconnecté", "Sesión cerrada", "サインアウトしました", "已注销"},
  {Text::SignedOutText, "Velmir isn't coaching your AI use until you sign in again.",
   "Velmir unterstützt Sie bei der Nutzung von KI erst wieder, wenn Sie sich erneut anmelden.",
   "Velmir ne vous accompagne plus dans votre usage de l'IA tant que vous ne vous reconnectez pas.",
   "Velmir no le orientará en su uso de la IA hasta que vuelva a iniciar sesión.",
   "再度サインインするまで、Velmir は AI の使い方をサポートしません。",
   "在您重新登录之前，Velmir 不会为您的 AI 使用提供指导。"},
  {Text::SignOutFailedTitle, "Could not sign out", "Abmelden nicht möglich", "Impossible de se déconnecter",
   "No se pudo cerrar la sesión", "サインアウトできませんでした", "无法注销"},
  {Text::SignOutFailedText, "You are still signed in: {0}", "Sie sind weiterhin angemeldet: {0}",
   "Vous êtes toujours connecté\u00a0: {0}", "Sigue con la sesión iniciada: {0}", "サインインしたままです: {0}",
   "您仍处于登录状态：{0}"},
  {Text::SignedInTitle, "You're signed in", "Sie sind angemeldet", "Vous êtes connecté", "Ha iniciado sesión",
   "サインインしました", "您已登录"},
  {Text::SignedInText, "Velmir is connected as {0}.", "Velmir ist als {0} verbunden.",
   "Velmir est connecté en tant que {0}.", "Velmir está conectado como {0}.", "Velmir は {0} として接続されています。",
   "Velmir 已以 {0} 身份连接。"},
  {Text::TimedOutTitle, "Sign-in timed out", "Zeitüberschreitung bei der Anmeldung", "La connexion a expiré",
   "Se agotó el tiempo para iniciar sesión", "サインインがタイムアウトしました", "登录超时"},
  {Text::TryAgainText, "Click the Velmir icon to try again.",
   "Klicken Sie auf das Velmir-Symbol, um es erneut zu versuchen.", "Cliquez sur l'icône Velmir pour réessayer.",
   "Haga clic en el icono de Velmir para volver a intentarlo.",
   "もう一度試すには、Velmir のアイコンをクリックしてください。", "单击 Velmir 图标重试。"},
  {Text::SignInFailedTitle, "Sign-in didn't work", "Anmeldung fehlgeschlagen", "La connexion a échoué",
   "No se pudo iniciar sesión", "サインインできませんでした", "登录失败"},
  {Text::RunningTitle, "Velmir is running", "Velmir läuft", "Velmir est en cours d'exécution",
   "Velmir se está ejecutando", "Velmir は実行中です", "Velmir 正在运行"},
  {Text::MenuSignedInAs, "Signed in as {0}", "Angemeldet als {0}", "Connecté en tant que {0}",
   "Sesión iniciada como {0}", "{0} としてサインイン中", "已以 {0} 身份登录"},
  {Text::MenuNotSignedIn, "Not signed in", "Nicht angemeldet", "Non connecté", "Sin sesión iniciada",
   "サインインしていません", "未登录"},
  {Text::MenuOpenUsage, "Open my AI usage", "Meine KI-Nutzung öffnen", "Ouvrir mon utilisation de l'IA",
   "Abrir mi uso de la IA", "AI の利用状況を開く", "打开我的 AI 使用情况"},
  {Text::MenuSwitchAccount, "Switch account\u2026", "Konto wechseln\u2026", "Changer de compte\u2026",
   "Cambiar de cuenta\u2026", "アカウントの切り替え\u2026", "切换帐户\u2026"},
  {Text::MenuSignOut, "Sign out", "Abmelden", "Se déconnecter", "Cerrar sesión", "サインアウト", "注销"},
  {Text::MenuSignIn, "Sign in\u2026", "Anmelden\u2026", "Se connecter\u2026", "Iniciar sesión\u2026",
   "サインイン\u2026", "登录\u2026"},
  {Text::MenuOpenVelmir, "Open Velmir", "Velmir öffnen", "Ouvrir Velmir", "Abrir Velmir", "Velmir を開く",
   "打开 Velmir"},

  {Text::InstallFailed, "Velmir could not be installed.\n\n{0}", "Velmir konnte nicht installiert werden.\n\n{0}",
   "Impossible d'installer Velmir.\n\n{0}", "No se pudo instalar Velmir.\n\n{0}",
   "Velmir をインストールできませんでした。\n\n{0}", "无法安装 Velmir。\n\n{0}"},
  {Text::InstalledNotStarted, "Velmir was installed, but could not be started. Open it from the Start menu.",
   "Velmir wurde installiert, konnte aber nicht gestartet werden. Öffnen Sie es über das Startmenü.",
   "Velmir a été installé, mais n'a pas pu être démarré. Ouvrez-le depuis le menu Démarrer.",
   "Velmir se instaló, pero no se pudo iniciar. Ábralo desde el menú Inicio.",
   "Velmir はインストールされましたが、起動できませんでした。スタート メニューから開いてください。",
   "Velmir 已安装，但无法启动。请从“开始”菜单打开它。"},
  {Text::Removed, "Velmir was removed from this computer.", "Velmir wurde von diesem Computer entfernt.",
   "Velmir a été supprimé de cet ordinateur.", "Velmir se quitó de este equipo.",
   "Velmir はこのコンピューターから削除されました。", "已从此计算机中删除 Velmir。"},
  {Text::RemovedPartly, "Velmir could not remove everything from this computer. These remain:\n{0}",
   "Velmir konnte nicht alles von diesem Computer entfernen. Übrig bleiben:\n{0}",
   "Velmir n'a pas pu tout supprimer de cet ordinateur. Éléments restants\u00a0:\n{0}",
   "Velmir no pudo quitar todo de este equipo. Quedan:\n{0}",
   "Velmir はこのコンピューターからすべてを削除できませんでした。残っている項目:\n{0}",
   "Velmir 无法从此计算机中删除所有内容。以下内容仍然保留：\n{0}"},
};
// clang-format on

constexpr std::size_t kTextCount = static_cast<std::size_t>(Text::Count_);
// A row added to or missing from kRows, measured against Text::Count_, stops the build here
// instead of shifting every later lookup by one.
static_assert(std::size(kRows) == kTextCount, "one row per text");

// Evaluated at compile time. Each row's key must equal its index, so a swapped pair of rows fails
// the assertion below rather than returning the wrong text.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].key) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "rows stand in the order of Text");

// Plain indexing with no search. It is valid only for keys below Text::Count_.
const Row& row(Text key) { return kRows[static_cast<std::size_t>(key)]; }

// English and Pseudo both take the English cell. The pseudo transformation and the fallback for an
// empty cell are both applied by text(), not here.
std::string_view cell(const Row& r, Language lang) {
  switch (lang) {
    case Language::German: return r.de;
    case Language::French: return r.fr;
    case Language::Spanish: return r.es;
    case Language::Japanese: return r.ja;
    case Language::ChineseSimplified: return r.zh;
    case Language::English:
    case Language::Pseudo: break;
  }
  return r.en;
}

// Replaces each single-digit placeholder {0} to {9} with the argument of that index, so a
// translation may reorder them. Example: the French DetectedIn pattern "Donnée sensible dans {1} :
// {0}" with {"X", "Y"} gives "Donnée sensible dans Y : X", keeping its no-break space. A
// placeholder whose index has no argument is dropped, and a brace that does not form {digit} is
// copied as text.
std::string substitute(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '0' &&
        pattern[i + 1] <= '9') {
      const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '0');
      if (n < args.size()) out += *(args.begin() + n);
      // Skips the digit and the closing brace; the loop's ++i then steps past them.
      i += 2;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// The categories' English forms as the judgement shows them, and their texts.
constexpr std::pair<std::string_view, Text> kCategories[] = {
    {"ssn", Text::CategorySsn},
    {"credit card", Text::CategoryCreditCard},
    {"api key", Text::CategoryApiKey},
    {"unapproved app", Text::CategoryUnapprovedApp},
    {"attachment", Text::CategoryAttachment},
};

// A list the judgement joined with ", ": each known category translated, anything else
// (file names) kept, joined the language's way.
std::string localize_list(std::string_view list, Language lang) {
  // Example: "ssn, credit card" in Japanese splits at ", " into two items. Each item is translated
  // by category_text, and the two are joined with "、". An empty list yields one empty item and so
  // an empty result.
  std::string out;
  // Looked up in the target language: ", " for the European languages and "、" for Japanese and
  // Chinese. In the pseudo-language text() keeps it plain.
  const std::string sep = text(lang, Text::ListSeparator);
  std::size_t start = 0;
  bool first = true;
  while (true) {
    // Only a comma followed by a space splits the list, so an item containing a bare comma stays
    // whole.
    const std::size_t comma = list.find(", ", start);
    const std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!first) out += sep;
    first = false;
    out += category_text(lang, item);
    if (comma == std::string_view::npos) break;
    // Steps past both characters of the separator.
    start = comma + 2;
  }
  return out;
}

}  // namespace

// The pseudo form is rebuilt by pseudo_text on every call. Every other language returns a copy of
// its cell.
std::string text(Language lang, Text key) {
  const Row& r = row(key);
  // The separator stays plain in the pseudo-language, so that a list still reads as one.
  if (lang == Language::Pseudo) return key == Text::ListSeparator ? std::string(r.en) : pseudo_text(r.en);
  const std::string_view t = cell(r, lang);
  // An empty cell falls back to the English text.
  return std::string(t.empty() ? r.en : t);
}

// The placeholders come from the chosen language's pattern, so the args are matched by index
// wherever the translation puts them. pseudo_text keeps {n} intact, so substitution also works in
// the pseudo-language.
std::string format_text(Language lang, Text key, std::initializer_list<std::string_view> args) {
  return substitute(text(lang, key), args);
}

// Matches an English text against the English cell of key and returns the placeholder values in
// order, or nullopt when the shape does not fit. Literal characters must match exactly. A
// placeholder takes text up to the first later occurrence of the literal after it. If that literal
// ends the pattern, the placeholder runs up to that ending. If nothing follows the placeholder, it
// takes the rest of the text.
std::optional<std::vector<std::string>> match_text(Text key, std::string_view english) {
  // The English pattern's literal pieces between placeholders; a value is never empty.
  const std::string_view pattern = row(key).en;
  std::vector<std::string> values;
  std::size_t p = 0, t = 0;
  while (p < pattern.size()) {
    // Unlike substitute, this accepts any character between the braces as a placeholder.
    const bool placeholder = pattern[p] == '{' && p + 2 < pattern.size() && pattern[p + 2] == '}';
    if (!placeholder) {
      // Each literal character must equal the text character at the same position.
      if (t >= english.size() || english[t] != pattern[p]) return std::nullopt;
      ++p, ++t;
      continue;
    }
    p += 3;
    // The literal after this placeholder runs up to the next '{' or to the end of the pattern.
    std::size_t next = pattern.find('{', p);
    const std::string_view literal = pattern.substr(p, next == std::string_view::npos ? std::string_view::npos : next - p);
    std::size_t end;
    // No literal follows before another brace or the end, so this value takes the rest of the
    // text.
    if (literal.empty()) {
      end = english.size();
    } else if (p + literal.size() == pattern.size()) {
      // The last piece ends the text.
      if (english.size() < t + literal.size() || !english.ends_with(literal)) return std::nullopt;
      end = english.size() - literal.size();
    } else {
      // The search starts at t + 1 so the value has at least one character, and the first
      // occurrence wins. Example: DetectedIn against "ssn, api key detected in Claude" finds "
      // detected in " at index 12 and captures "ssn, api key". The last placeholder then takes
      // "Claude".
      end = english.find(literal, t + 1);
      if (end == std::string_view::npos) return std::nullopt;
    }
    // Fails when no room is left for a value. Example: " isn't an approved AI tool" checked
    // against NotApproved ends with the literal, but end equals t at 0.
    if (end <= t) return std::nullopt;
    values.emplace_back(english.substr(t, end - t));
    // The literal itself is matched character by character on the following passes of the loop.
    t = end;
  }
  // Text left over after the whole pattern has been walked means no match.
  if (t != english.size()) return std::nullopt;
  return values;
}

std::string pseudo_text(std::string_view english) {
  // Accented look-alikes keep the text readable while showing that it went through the
  // table; the padding of wide characters takes it to about 140% of the English length.
  static constexpr std::string_view kLower[26] = {"å", "ƀ", "ç", "ð", "é", "ƒ", "ĝ", "ĥ", "î", "ĵ", "ķ", "ļ", "ɱ",
                                                  "ñ", "ö", "þ", "ǫ", "ŕ", "š", "ţ", "û", "ṽ", "ŵ", "ẋ", "ý", "ž"};
  static constexpr std::string_view kUpper[26] = {"Å", "Ɓ", "Ç", "Ð", "É", "Ƒ", "Ĝ", "Ĥ", "Î", "Ĵ", "Ķ", "Ļ", "Ṁ",
                                                  "Ñ", "Ö", "Þ", "Ǫ", "Ŕ", "Š", "Ţ", "Û", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž"};
  static constexpr std::string_view kPad[] = {"ｗ", "í", "ď", "é", "ｗ", "ẞ"};
  // The wide brackets sit outside the padding and do not count toward it.
  std::string out = "［";
  std::size_t points = 0;
  for (std::size_t i = 0; i < english.size(); ++i) {
    const char c = english[i];
    // Placeholders are copied whole, so format_text can still fill them after the transformation.
    if (c == '{' && i + 2 < english.size() && english[i + 2] == '}') {
      out.append(english.substr(i, 3));
      i += 2;
      // A placeholder counts as three characters toward the padding.
      points += 3;
      continue;
    }
    // Only ASCII letters are swapped. Digits, punctuation and the bytes of multi-byte characters
    // are copied unchanged.
    if (c >= 'a' && c <= 'z') {
      out += kLower[c - 'a'];
    } else if (c >= 'A' && c <= 'Z') {
      out += kUpper[c - 'A'];
    } else {
      out += c;
    }
    // Counts only bytes that are not UTF-8 continuation bytes, so a multi-byte character in the
    // English counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++points;
  }
  // Rounds 40% of the count up. Example: "Got it" has 6 points, so pad = (24 + 9) / 10 = 3, and
  // the result is "［Ĝöţ îţ ｗíď］".
  const std::size_t pad = (points * 4 + 9) / 10;
  if (pad > 0) out += ' ';
  // The padding cycles through kPad. An empty English text gives no padding and no space, just the
  // two brackets.
  for (std::size_t i = 0; i < pad; ++i) {
    out += kPad[i % std::size(kPad)];
    if (i % 7 == 6 && i + 1 < pad) out += ' ';  // room for a line break
  }
  return out + "］";
}

std::string heading_text(Language lang, NoticeVariant v) {
  switch (v) {
    case NoticeVariant::Active: return text(lang, Text::HeadingActive);
    case NoticeVariant::NotSent: return text(lang, Text::HeadingNotSent);
    case NoticeVariant::SecondLook: return text(lang, Text::HeadingSecondLook);
    case NoticeVariant::Note: return text(lang, Text::HeadingNote);
  }
  // Reached only for a variant value outside the four named cases, which then gets the Note
  // heading.
  return text(lang, Text::HeadingNote);
}

// Underscores become spaces before the lookup, so "credit_card" matches "credit card". The swap
// applies to every item, so an unknown one comes back with its underscores shown as spaces.
// Matching is exact and case-sensitive.
std::string category_text(Language lang, std::string_view category) {
  std::string shown(category);
  for (char& c : shown) {
    if (c == '_') c = ' ';
  }
  for (const auto& [english, key] : kCategories) {
    if (shown == english) return text(lang, key);
  }
  return shown;
}

// English or empty input is returned as given, without tidying. The matching runs on the tidied
// form, so a row's English must equal what tidy_notice_text produces for that text to be
// recognised.
std::string localize_notice_text(std::string_view english, Language lang) {
  if (lang == Language::English || english.empty()) return std::string(english);
  const std::string tidy = tidy_notice_text(english);
  // Whole texts first, then shapes with values; a longer literal before a shorter one that
  // would also match ("Sent to X, which isn't..." before "X isn't...").
  static constexpr Text kWhole[] = {
      Text::RecordedAsOverride, Text::PressEnterAgain,  Text::OrganizationBlocks, Text::PastedWithoutCheck,
      Text::PasteTooLarge,      Text::PasteAgain,       Text::RedactOrEnter,      Text::RemoveBeforeSending,
      Text::OnlyFileNames,      Text::DisclosureBody,   Text::DisclosureDetail,   Text::PreviewNotSentBody,
      Text::PreviewNoteTitle,   Text::PreviewNoteBody,  Text::PreviewNoteDetail,
  };
  // Exact equality against the English of each whole-text row returns that row in the target
  // language.
  for (Text key : kWhole) {
    if (tidy == row(key).en) return text(lang, key);
  }
  // Captures the category list and the app, but only the list is translated. Example: "ssn
  // detected in ChatGPT" in German gives "US-Sozialversicherungsnummer in ChatGPT erkannt".
  if (auto v = match_text(Text::DetectedIn, tidy)) {
    return format_text(lang, Text::DetectedIn, {localize_list((*v)[0], lang), (*v)[1]});
  }
  // Only the captured category list is translated.
  if (auto v = match_text(Text::SentWith, tidy)) {
    return format_text(lang, Text::SentWith, {localize_list((*v)[0], lang)});
  }
  // The single captured value is passed through untranslated, including the leading message of
  // WarnWithMessage.
  for (Text key : {Text::SentToUnapproved, Text::NotApproved, Text::DisclosureTitle, Text::WarnWithMessage}) {
    if (auto v = match_text(key, tidy)) return format_text(lang, key, {(*v)[0]});
  }
  // No shape matched, so the original text comes back rather than its tidied form.
  return std::string(english);
}

// Messages are compared without tidying, so they must equal the English rows exactly, line breaks
// included.
std::string localize_message(std::string_view english, Language lang) {
  if (lang == Language::English) return std::string(english);
  for (Text key : {Text::InstalledNotStarted, Text::Removed}) {
    if (english == row(key).en) return text(lang, key);
  }
  for (Text key : {Text::InstallFailed, Text::RemovedPartly}) {
    // Example: "Velmir could not be installed.\n\nAccess denied" matched against InstallFailed
    // captures "Access denied" and places it after the translated sentence.
    if (auto v = match_text(key, english)) return format_text(lang, key, {(*v)[0]});
  }
  return std::string(english);
}

// Copies the notice and replaces only title, body and detail. The other fields keep the values
// from the copy.
Notice localize_notice(const Notice& english, Language lang) {
  Notice n = english;
  n.title = localize_notice_text(english.title, lang);
  n.body = localize_notice_text(english.body, lang);
  n.detail = localize_notice_text(english.detail, lang);
  return n;
}

}  // namespace velmir::ui
