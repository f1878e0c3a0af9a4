// The 43 texts of the setup window in its sixteen locales, keyed as the
// window, the menu and the error table look them up. Platform and game names
// stay as they are; every "%s" and line break sits where the English has it.
#include "setup/LocalizedTexts.h"

namespace Bootstrapper {
namespace {

// The csCZ and jaJP columns show the English text.
constexpr const char* kEnglish = nullptr;

}  // namespace

// Gives the locale that each column of kTextRecords belongs to. The columns do not follow the
// LocaleIndex order, so a column number must be turned into a locale through this array and never
// cast to one: column 1 is kCsCZ, whose enum value is 2, column 9 is kPlPL with value 11, and
// column 12 is kRuRU with value 9. Each locale stands here exactly once. Reordering this list
// without moving the texts in every record would file them under the wrong language, and a dropped
// entry would still compile, leaving a trailing zero that reads as kEnUS.
const LocaleIndex kRecordLocales[kLocaleCount] = {kEnUS, kCsCZ, kDeDE, kEsES, kEsMX, kFrFR, kItIT, kJaJP,
                                                  kKoKR, kPlPL, kPtBR, kPtPT, kRuRU, kTrTR, kZhCN, kZhTW};

// Columns: enUS, csCZ, deDE, esES, esMX, frFR, itIT, jaJP, koKR, plPL, ptBR,
// ptPT, ruRU, trTR, zhCN, zhTW.
const TextRecord kTextRecords[] = {
    {"Checking_Version",
     {
         "Checking for updates",        // enUS
         kEnglish,                      // csCZ
         "Suche nach Updates",          // deDE
         "Buscando actualizaciones",    // esES
         "Buscando actualizaciones",    // esMX
         "Recherche de mises à jour",   // frFR
         "Ricerca di aggiornamenti",    // itIT
         kEnglish,                      // jaJP
         "업데이트 확인 중",            // koKR
         "Wyszukiwanie aktualizacji",   // plPL
         "Procurando atualizações",     // ptBR
         "A procurar atualizações",     // ptPT
         "Проверка обновлений",         // ruRU
         "Güncellemeler denetleniyor",  // trTR
         "正在检查更新",                // zhCN
         "正在檢查更新"                 // zhTW
     }},
    {"Downloading_Data",
     {
         "Downloading new files",                 // enUS
         kEnglish,                                // csCZ
         "Neue Dateien werden heruntergeladen",   // deDE
         "Descargando archivos nuevos",           // esES
         "Descargando archivos nuevos",           // esMX
         "Téléchargement des nouveaux fichiers",  // frFR
         "Download dei nuovi file",               // itIT
         kEnglish,                                // jaJP
         "새 파일 다운로드 중",                   // koKR
         "Pobieranie nowych plików",              // plPL
         "Baixando novos arquivos",               // ptBR
         "A transferir novos ficheiros",          // ptPT
         "Загрузка новых файлов",                 // ruRU
         "Yeni dosyalar indiriliyor",             // trTR
         "正在下载新文件",                        // zhCN
         "正在下載新檔案"                         // zhTW
     }},
    {"Downloading_Setup",
     {
         "Downloading new files",                 // enUS
         kEnglish,                                // csCZ
         "Neue Dateien werden heruntergeladen",   // deDE
         "Descargando archivos nuevos",           // esES
         "Descargando archivos nuevos",           // esMX
         "Téléchargement des nouveaux fichiers",  // frFR
         "Download dei nuovi file",               // itIT
         kEnglish,                                // jaJP
         "새 파일 다운로드 중",                   // koKR
         "Pobieranie nowych plików",              // plPL
         "Baixando novos arquivos",               // ptBR
         "A transferir novos ficheiros",          // ptPT
         "Загрузка новых файлов",                 // ruRU
         "Yeni dosyalar indiriliyor",             // trTR
         "正在下载新文件",                        // zhCN
         "正在下載新檔案"                         // zhTW
     }},
    {"Err_Admin_Required_Title",
     {
         "To install this game, please run the Korvanta Setup program while logged into this "
         "computer as an administrator.",  // enUS
         kEnglish,                         // csCZ
         "Um dieses Spiel zu installieren, melden Sie sich bitte als Administrator an diesem "
         "Computer an und führen Sie das Programm Korvanta Setup aus.",  // deDE
         "Para instalar este juego, ejecuta el programa Korvanta Setup tras iniciar sesión en "
         "este ordenador como administrador.",  // esES
         "Para instalar este juego, ejecuta el programa Korvanta Setup después de iniciar "
         "sesión en esta computadora como administrador.",  // esMX
         "Pour installer ce jeu, veuillez lancer le programme Korvanta Setup en étant "
         "connecté à cet ordinateur en tant qu'administrateur.",  // frFR
         "Per installare questo gioco, esegui il programma Korvanta Setup dopo aver "
         "effettuato l'accesso a questo computer come amministratore.",  // itIT
         kEnglish,                                                       // jaJP
         "이 게임을 설치하려면 이 컴퓨터에 관리자 계정으로 로그인한 상태에서 Korvanta Setup "
         "프로그램을 실행하십시오.",  // koKR
         "Aby zainstalować tę grę, uruchom program Korvanta Setup po zalogowaniu się na tym "
         "komputerze jako administrator.",  // plPL
         "Para instalar este jogo, faça login neste computador como administrador e execute o "
         "programa Korvanta Setup.",  // ptBR
         "Para instalar este jogo, execute o programa Korvanta Setup com sessão iniciada "
         "neste computador como administrador.",  // ptPT
         "Чтобы установить эту игру, войдите в систему на этом компьютере как администратор и "
         "запустите программу Korvanta Setup.",  // ruRU
         "Bu oyunu yüklemek için lütfen bu bilgisayarda yönetici olarak oturum açın ve "
         "Korvanta Setup programını çalıştırın.",                                        // trTR
         "要安装此游戏，请以管理员身份登录此计算机，然后运行 Korvanta Setup 程序。",     // zhCN
         "若要安裝此遊戲，請以系統管理員身分登入此電腦，然後執行 Korvanta Setup 程式。"  // zhTW
     }},
    {"Err_Agent_Launch_Title",
     {
         "Failed to run a required program (Agent). Wait one minute and try again and if that "
         "doesn't work please restart your computer and try again.",  // enUS
         kEnglish,                                                    // csCZ
         "Ein benötigtes Programm (Agent) konnte nicht ausgeführt werden. Warten Sie eine "
         "Minute und versuchen Sie es erneut. Falls das nicht hilft, starten Sie bitte Ihren "
         "Computer neu und versuchen Sie es noch einmal.",  // deDE
         "No se ha podido ejecutar un programa necesario (Agent). Espera un minuto y vuelve a "
         "intentarlo. Si sigue sin funcionar, reinicia el ordenador y vuelve a intentarlo.",  // esES
         "No se pudo ejecutar un programa necesario (Agent). Espera un minuto y vuelve a "
         "intentarlo. Si sigue sin funcionar, reinicia la computadora y vuelve a intentarlo.",  // esMX
         "Impossible d'exécuter un programme requis (Agent). Patientez une minute puis "
         "réessayez. Si le problème persiste, redémarrez votre ordinateur et réessayez.",  // frFR
         "Impossibile eseguire un programma necessario (Agent). Attendi un minuto e riprova. "
         "Se il problema persiste, riavvia il computer e riprova.",  // itIT
         kEnglish,                                                   // jaJP
         "필수 프로그램(Agent)을 실행하지 못했습니다. 1분 후에 다시 시도하고, 그래도 안 되면 "
         "컴퓨터를 다시 시작한 후 다시 시도하십시오.",  // koKR
         "Nie udało się uruchomić wymaganego programu (Agent). Odczekaj minutę i spróbuj "
         "ponownie. Jeśli to nie pomoże, uruchom ponownie komputer i spróbuj jeszcze raz.",  // plPL
         "Falha ao executar um programa necessário (Agent). Aguarde um minuto e tente "
         "novamente. Se não funcionar, reinicie o computador e tente novamente.",  // ptBR
         "Não foi possível executar um programa necessário (Agent). Aguarde um minuto e tente "
         "novamente. Se não resultar, reinicie o computador e tente novamente.",  // ptPT
         "Не удалось запустить необходимую программу (Agent). Подождите минуту и повторите "
         "попытку. Если это не поможет, перезагрузите компьютер и попробуйте снова.",  // ruRU
         "Gerekli bir program (Agent) çalıştırılamadı. Bir dakika bekleyip tekrar deneyin. "
         "Sorun devam ederse bilgisayarınızı yeniden başlatıp tekrar deneyin.",  // trTR
         "无法运行所需的程序（Agent）。请等待一分钟后重试；如果仍然无效，"
         "请重新启动计算机后再试。",  // zhCN
         "無法執行必要的程式（Agent）。請等候一分鐘後再試一次；若仍無法解決，"
         "請重新啟動電腦後再試。"  // zhTW
     }},
    {"Err_Client_Launch_Title",
     {
         "Failed to launch the Korvanta Launcher. Please restart your computer and try again.",  // enUS
         kEnglish,                                                                               // csCZ
         "Korvanta Launcher konnte nicht gestartet werden. Bitte starten Sie Ihren Computer "
         "neu und versuchen Sie es erneut.",  // deDE
         "No se ha podido iniciar Korvanta Launcher. Reinicia el ordenador y vuelve a "
         "intentarlo.",                                                                           // esES
         "No se pudo iniciar Korvanta Launcher. Reinicia la computadora y vuelve a intentarlo.",  // esMX
         "Impossible de lancer Korvanta Launcher. Veuillez redémarrer votre ordinateur et "
         "réessayer.",                                                                           // frFR
         "Impossibile avviare Korvanta Launcher. Riavvia il computer e riprova.",                // itIT
         kEnglish,                                                                               // jaJP
         "Korvanta Launcher를 실행하지 못했습니다. 컴퓨터를 다시 시작한 후 다시 시도하십시오.",  // koKR
         "Nie udało się uruchomić programu Korvanta Launcher. Uruchom ponownie komputer i "
         "spróbuj jeszcze raz.",                                                            // plPL
         "Falha ao iniciar o Korvanta Launcher. Reinicie o computador e tente novamente.",  // ptBR
         "Não foi possível iniciar o Korvanta Launcher. Reinicie o computador e tente "
         "novamente.",                                                                            // ptPT
         "Не удалось запустить Korvanta Launcher. Перезагрузите компьютер и повторите попытку.",  // ruRU
         "Korvanta Launcher başlatılamadı. Lütfen bilgisayarınızı yeniden başlatıp tekrar "
         "deneyin.",                                               // trTR
         "无法启动 Korvanta Launcher。请重新启动计算机后重试。",   // zhCN
         "無法啟動 Korvanta Launcher。請重新啟動電腦後再試一次。"  // zhTW
     }},
    {"Err_Client_Update_Title",
     {
         "Failed to update the Korvanta Launcher. Please check your internet connection and "
         "try again.",  // enUS
         kEnglish,      // csCZ
         "Korvanta Launcher konnte nicht aktualisiert werden. Bitte überprüfen Sie Ihre "
         "Internetverbindung und versuchen Sie es erneut.",  // deDE
         "No se ha podido actualizar Korvanta Launcher. Comprueba tu conexión a Internet y "
         "vuelve a intentarlo.",  // esES
         "No se pudo actualizar Korvanta Launcher. Verifica tu conexión a Internet y vuelve a "
         "intentarlo.",  // esMX
         "Impossible de mettre à jour Korvanta Launcher. Veuillez vérifier votre connexion "
         "Internet et réessayer.",  // frFR
         "Impossibile aggiornare Korvanta Launcher. Controlla la connessione a Internet e "
         "riprova.",  // itIT
         kEnglish,    // jaJP
         "Korvanta Launcher를 업데이트하지 못했습니다. 인터넷 연결을 확인한 후 다시 "
         "시도하십시오.",  // koKR
         "Nie udało się zaktualizować programu Korvanta Launcher. Sprawdź połączenie z "
         "internetem i spróbuj ponownie.",  // plPL
         "Falha ao atualizar o Korvanta Launcher. Verifique sua conexão com a internet e "
         "tente novamente.",  // ptBR
         "Não foi possível atualizar o Korvanta Launcher. Verifique a sua ligação à Internet "
         "e tente novamente.",  // ptPT
         "Не удалось обновить Korvanta Launcher. Проверьте подключение к Интернету и "
         "повторите попытку.",  // ruRU
         "Korvanta Launcher güncellenemedi. Lütfen internet bağlantınızı kontrol edip tekrar "
         "deneyin.",                                                   // trTR
         "无法更新 Korvanta Launcher。请检查您的网络连接后重试。",     // zhCN
         "無法更新 Korvanta Launcher。請檢查您的網路連線後再試一次。"  // zhTW
     }},
    {"Err_Connection_Title",
     {
         "We could not connect to the Tovrisk patch service. Please check your internet "
         "connection and try again.",  // enUS
         kEnglish,                     // csCZ
         "Es konnte keine Verbindung zum Patch-Dienst von Tovrisk hergestellt werden. Bitte "
         "überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.",  // deDE
         "No hemos podido conectar con el servicio de parches de Tovrisk. Comprueba tu "
         "conexión a Internet y vuelve a intentarlo.",  // esES
         "No pudimos conectarnos al servicio de parches de Tovrisk. Verifica tu conexión a "
         "Internet y vuelve a intentarlo.",  // esMX
         "Impossible de se connecter au service de mise à jour de Tovrisk. Veuillez vérifier "
         "votre connexion Internet et réessayer.",  // frFR
         "Impossibile connettersi al servizio di patch di Tovrisk. Controlla la connessione a "
         "Internet e riprova.",                                                                   // itIT
         kEnglish,                                                                                // jaJP
         "Tovrisk 패치 서비스에 연결할 수 없습니다. 인터넷 연결을 확인한 후 다시 시도하십시오.",  // koKR
         "Nie udało się połączyć z usługą aktualizacji Tovrisk. Sprawdź połączenie z "
         "internetem i spróbuj ponownie.",  // plPL
         "Não foi possível conectar ao serviço de atualização da Tovrisk. Verifique sua "
         "conexão com a internet e tente novamente.",  // ptBR
         "Não foi possível estabelecer ligação ao serviço de atualizações da Tovrisk. "
         "Verifique a sua ligação à Internet e tente novamente.",  // ptPT
         "Не удалось подключиться к службе обновлений Tovrisk. Проверьте подключение к "
         "Интернету и повторите попытку.",  // ruRU
         "Tovrisk yama hizmetine bağlanılamadı. Lütfen internet bağlantınızı kontrol edip "
         "tekrar deneyin.",                                                 // trTR
         "无法连接到 Tovrisk 补丁服务。请检查您的网络连接后重试。",         // zhCN
         "無法連線至 Tovrisk 修補程式服務。請檢查您的網路連線後再試一次。"  // zhTW
     }},
    {"Err_Dir_Create_Title",
     {
         "Failed to create a required directory(\"%s\"). Please make sure you are running "
         "this program as an administrator and try again.",  // enUS
         kEnglish,                                           // csCZ
         "Ein benötigter Ordner (\"%s\") konnte nicht erstellt werden. Bitte stellen Sie "
         "sicher, dass Sie dieses Programm als Administrator ausführen, und versuchen Sie es "
         "erneut.",  // deDE
         "No se ha podido crear una carpeta necesaria (\"%s\"). Asegúrate de ejecutar este "
         "programa como administrador y vuelve a intentarlo.",  // esES
         "No se pudo crear una carpeta necesaria (\"%s\"). Asegúrate de ejecutar este "
         "programa como administrador y vuelve a intentarlo.",  // esMX
         "Impossible de créer un dossier requis (\"%s\"). Veuillez vérifier que vous exécutez "
         "ce programme en tant qu'administrateur et réessayer.",  // frFR
         "Impossibile creare una cartella necessaria (\"%s\"). Assicurati di eseguire questo "
         "programma come amministratore e riprova.",  // itIT
         kEnglish,                                    // jaJP
         "필수 폴더(\"%s\")를 만들지 못했습니다. 이 프로그램을 관리자 권한으로 실행 중인지 "
         "확인한 후 다시 시도하십시오.",  // koKR
         "Nie udało się utworzyć wymaganego folderu (\"%s\"). Upewnij się, że ten program "
         "został uruchomiony jako administrator, i spróbuj ponownie.",  // plPL
         "Falha ao criar uma pasta necessária (\"%s\"). Verifique se você está executando "
         "este programa como administrador e tente novamente.",  // ptBR
         "Não foi possível criar uma pasta necessária (\"%s\"). Certifique-se de que está a "
         "executar este programa como administrador e tente novamente.",  // ptPT
         "Не удалось создать необходимую папку (\"%s\"). Убедитесь, что программа запущена от "
         "имени администратора, и повторите попытку.",  // ruRU
         "Gerekli bir klasör (\"%s\") oluşturulamadı. Lütfen bu programı yönetici olarak "
         "çalıştırdığınızdan emin olun ve tekrar deneyin.",                                    // trTR
         "无法创建所需的目录（\"%s\"）。请确认您正以管理员身份运行此程序，然后重试。",         // zhCN
         "無法建立必要的目錄（\"%s\"）。請確認您正以系統管理員身分執行此程式，然後再試一次。"  // zhTW
     }},
    {"Err_Disk_Full_Title",
     {
         "Failed to install a required program due to insufficient space on your hard drive. "
         "Please clear some space on your hard drive and try again.",  // enUS
         kEnglish,                                                     // csCZ
         "Ein benötigtes Programm konnte nicht installiert werden, da auf Ihrer Festplatte "
         "nicht genügend Speicherplatz frei ist. Bitte geben Sie Speicherplatz auf Ihrer "
         "Festplatte frei und versuchen Sie es erneut.",  // deDE
         "No se ha podido instalar un programa necesario porque no hay suficiente espacio en "
         "el disco duro. Libera espacio en el disco duro y vuelve a intentarlo.",  // esES
         "No se pudo instalar un programa necesario porque no hay suficiente espacio en el "
         "disco duro. Libera espacio en el disco duro y vuelve a intentarlo.",  // esMX
         "Impossible d'installer un programme requis en raison d'un espace insuffisant sur "
         "votre disque dur. Veuillez libérer de l'espace sur votre disque dur et réessayer.",  // frFR
         "Impossibile installare un programma necessario per mancanza di spazio sul disco "
         "rigido. Libera spazio sul disco rigido e riprova.",  // itIT
         kEnglish,                                             // jaJP
         "하드 드라이브의 공간이 부족하여 필수 프로그램을 설치하지 못했습니다. 하드 "
         "드라이브의 공간을 확보한 후 다시 시도하십시오.",  // koKR
         "Nie udało się zainstalować wymaganego programu z powodu braku miejsca na dysku "
         "twardym. Zwolnij trochę miejsca na dysku twardym i spróbuj ponownie.",  // plPL
         "Falha ao instalar um programa necessário por falta de espaço no disco rígido. "
         "Libere espaço no disco rígido e tente novamente.",  // ptBR
         "Não foi possível instalar um programa necessário por falta de espaço no disco "
         "rígido. Liberte espaço no disco rígido e tente novamente.",  // ptPT
         "Не удалось установить необходимую программу: недостаточно места на жестком диске. "
         "Освободите место на жестком диске и повторите попытку.",  // ruRU
         "Sabit diskinizde yeterli alan olmadığından gerekli bir program yüklenemedi. Lütfen "
         "sabit diskinizde yer açın ve tekrar deneyin.",                     // trTR
         "硬盘空间不足，无法安装所需的程序。请释放一些硬盘空间后重试。",     // zhCN
         "硬碟空間不足，無法安裝必要的程式。請清出部分硬碟空間後再試一次。"  // zhTW
     }},
    {"Err_Download_Title",
     {
         "Failed to download a required update. Please check your internet connection and try "
         "again.",  // enUS
         kEnglish,  // csCZ
         "Ein benötigtes Update konnte nicht heruntergeladen werden. Bitte überprüfen Sie "
         "Ihre Internetverbindung und versuchen Sie es erneut.",  // deDE
         "No se ha podido descargar una actualización necesaria. Comprueba tu conexión a "
         "Internet y vuelve a intentarlo.",  // esES
         "No se pudo descargar una actualización necesaria. Verifica tu conexión a Internet y "
         "vuelve a intentarlo.",  // esMX
         "Impossible de télécharger une mise à jour requise. Veuillez vérifier votre "
         "connexion Internet et réessayer.",  // frFR
         "Impossibile scaricare un aggiornamento necessario. Controlla la connessione a "
         "Internet e riprova.",                                                                  // itIT
         kEnglish,                                                                               // jaJP
         "필수 업데이트를 다운로드하지 못했습니다. 인터넷 연결을 확인한 후 다시 시도하십시오.",  // koKR
         "Nie udało się pobrać wymaganej aktualizacji. Sprawdź połączenie z internetem i "
         "spróbuj ponownie.",  // plPL
         "Falha ao baixar uma atualização necessária. Verifique sua conexão com a internet e "
         "tente novamente.",  // ptBR
         "Não foi possível transferir uma atualização necessária. Verifique a sua ligação à "
         "Internet e tente novamente.",  // ptPT
         "Не удалось загрузить необходимое обновление. Проверьте подключение к Интернету и "
         "повторите попытку.",  // ruRU
         "Gerekli bir güncelleme indirilemedi. Lütfen internet bağlantınızı kontrol edip "
         "tekrar deneyin.",                                    // trTR
         "无法下载所需的更新。请检查您的网络连接后重试。",     // zhCN
         "無法下載必要的更新。請檢查您的網路連線後再試一次。"  // zhTW
     }},
    {"Err_Extract_Failed_Title",
     {
         "Failed to extract required files from an archive. Please try again.",  // enUS
         kEnglish,                                                               // csCZ
         "Benötigte Dateien konnten nicht aus einem Archiv entpackt werden. Bitte versuchen "
         "Sie es erneut.",  // deDE
         "No se han podido extraer los archivos necesarios de un archivo comprimido. Vuelve a "
         "intentarlo.",  // esES
         "No se pudieron extraer los archivos necesarios de un archivo comprimido. Vuelve a "
         "intentarlo.",                                                                          // esMX
         "Impossible d'extraire les fichiers requis d'une archive. Veuillez réessayer.",         // frFR
         "Impossibile estrarre i file necessari da un archivio. Riprova.",                       // itIT
         kEnglish,                                                                               // jaJP
         "압축 파일에서 필수 파일을 추출하지 못했습니다. 다시 시도하십시오.",                    // koKR
         "Nie udało się wypakować wymaganych plików z archiwum. Spróbuj ponownie.",              // plPL
         "Falha ao extrair os arquivos necessários de um arquivo compactado. Tente novamente.",  // ptBR
         "Não foi possível extrair os ficheiros necessários de um arquivo. Tente novamente.",    // ptPT
         "Не удалось извлечь необходимые файлы из архива. Повторите попытку.",                   // ruRU
         "Gerekli dosyalar arşivden çıkarılamadı. Lütfen tekrar deneyin.",                       // trTR
         "无法从压缩包中解压所需的文件。请重试。",                                               // zhCN
         "無法從封存檔中解壓縮必要的檔案。請再試一次。"                                          // zhTW
     }},
    {"Err_File_Create_Title",
     {
         "Failed to create a required file. Please make sure you are running this program as "
         "an administrator and try again.",  // enUS
         kEnglish,                           // csCZ
         "Eine benötigte Datei konnte nicht erstellt werden. Bitte stellen Sie sicher, dass "
         "Sie dieses Programm als Administrator ausführen, und versuchen Sie es erneut.",  // deDE
         "No se ha podido crear un archivo necesario. Asegúrate de ejecutar este programa "
         "como administrador y vuelve a intentarlo.",  // esES
         "No se pudo crear un archivo necesario. Asegúrate de ejecutar este programa como "
         "administrador y vuelve a intentarlo.",  // esMX
         "Impossible de créer un fichier requis. Veuillez vérifier que vous exécutez ce "
         "programme en tant qu'administrateur et réessayer.",  // frFR
         "Impossibile creare un file necessario. Assicurati di eseguire questo programma come "
         "amministratore e riprova.",  // itIT
         kEnglish,                     // jaJP
         "필수 파일을 만들지 못했습니다. 이 프로그램을 관리자 권한으로 실행 중인지 확인한 후 "
         "다시 시도하십시오.",  // koKR
         "Nie udało się utworzyć wymaganego pliku. Upewnij się, że ten program został "
         "uruchomiony jako administrator, i spróbuj ponownie.",  // plPL
         "Falha ao criar um arquivo necessário. Verifique se você está executando este "
         "programa como administrador e tente novamente.",  // ptBR
         "Não foi possível criar um ficheiro necessário. Certifique-se de que está a executar "
         "este programa como administrador e tente novamente.",  // ptPT
         "Не удалось создать необходимый файл. Убедитесь, что программа запущена от имени "
         "администратора, и повторите попытку.",  // ruRU
         "Gerekli bir dosya oluşturulamadı. Lütfen bu programı yönetici olarak "
         "çalıştırdığınızdan emin olun ve tekrar deneyin.",                          // trTR
         "无法创建所需的文件。请确认您正以管理员身份运行此程序，然后重试。",         // zhCN
         "無法建立必要的檔案。請確認您正以系統管理員身分執行此程式，然後再試一次。"  // zhTW
     }},
    {"Err_File_Open_Title",
     {
         "Failed to open a required file. Please check your internet connection and try again.",  // enUS
         kEnglish,                                                                                // csCZ
         "Eine benötigte Datei konnte nicht geöffnet werden. Bitte überprüfen Sie Ihre "
         "Internetverbindung und versuchen Sie es erneut.",  // deDE
         "No se ha podido abrir un archivo necesario. Comprueba tu conexión a Internet y "
         "vuelve a intentarlo.",  // esES
         "No se pudo abrir un archivo necesario. Verifica tu conexión a Internet y vuelve a "
         "intentarlo.",  // esMX
         "Impossible d'ouvrir un fichier requis. Veuillez vérifier votre connexion Internet "
         "et réessayer.",  // frFR
         "Impossibile aprire un file necessario. Controlla la connessione a Internet e "
         "riprova.",                                                                 // itIT
         kEnglish,                                                                   // jaJP
         "필수 파일을 열지 못했습니다. 인터넷 연결을 확인한 후 다시 시도하십시오.",  // koKR
         "Nie udało się otworzyć wymaganego pliku. Sprawdź połączenie z internetem i spróbuj "
         "ponownie.",  // plPL
         "Falha ao abrir um arquivo necessário. Verifique sua conexão com a internet e tente "
         "novamente.",  // ptBR
         "Não foi possível abrir um ficheiro necessário. Verifique a sua ligação à Internet e "
         "tente novamente.",  // ptPT
         "Не удалось открыть необходимый файл. Проверьте подключение к Интернету и повторите "
         "попытку.",  // ruRU
         "Gerekli bir dosya açılamadı. Lütfen internet bağlantınızı kontrol edip tekrar "
         "deneyin.",                                           // trTR
         "无法打开所需的文件。请检查您的网络连接后重试。",     // zhCN
         "無法開啟必要的檔案。請檢查您的網路連線後再試一次。"  // zhTW
     }},
    {"Err_File_Write_Title",
     {
         "An error occurred while writing to your hard drive. Please make sure your hard "
         "drive is not full and try again.",  // enUS
         kEnglish,                            // csCZ
         "Beim Schreiben auf Ihre Festplatte ist ein Fehler aufgetreten. Bitte stellen Sie "
         "sicher, dass Ihre Festplatte nicht voll ist, und versuchen Sie es erneut.",  // deDE
         "Se ha producido un error al escribir en el disco duro. Asegúrate de que el disco "
         "duro no esté lleno y vuelve a intentarlo.",  // esES
         "Ocurrió un error al escribir en el disco duro. Asegúrate de que el disco duro no "
         "esté lleno y vuelve a intentarlo.",  // esMX
         "Une erreur s'est produite lors de l'écriture sur votre disque dur. Veuillez "
         "vérifier que votre disque dur n'est pas plein et réessayer.",  // frFR
         "Si è verificato un errore durante la scrittura sul disco rigido. Assicurati che il "
         "disco rigido non sia pieno e riprova.",  // itIT
         kEnglish,                                 // jaJP
         "하드 드라이브에 쓰는 중 오류가 발생했습니다. 하드 드라이브가 가득 차 있지 않은지 "
         "확인한 후 다시 시도하십시오.",  // koKR
         "Podczas zapisu na dysku twardym wystąpił błąd. Upewnij się, że dysk twardy nie jest "
         "zapełniony, i spróbuj ponownie.",  // plPL
         "Ocorreu um erro ao gravar no disco rígido. Verifique se o disco rígido não está "
         "cheio e tente novamente.",  // ptBR
         "Ocorreu um erro ao escrever no disco rígido. Certifique-se de que o disco rígido "
         "não está cheio e tente novamente.",  // ptPT
         "При записи на жесткий диск произошла ошибка. Убедитесь, что жесткий диск не "
         "заполнен, и повторите попытку.",  // ruRU
         "Sabit diskinize yazılırken bir hata oluştu. Lütfen sabit diskinizin dolu "
         "olmadığından emin olun ve tekrar deneyin.",              // trTR
         "写入硬盘时出错。请确认您的硬盘未满，然后重试。",         // zhCN
         "寫入硬碟時發生錯誤。請確認您的硬碟未滿，然後再試一次。"  // zhTW
     }},
    {"Err_Generic_Title",
     {
         "An unexpected error has occurred. Please try again.",                      // enUS
         kEnglish,                                                                   // csCZ
         "Ein unerwarteter Fehler ist aufgetreten. Bitte versuchen Sie es erneut.",  // deDE
         "Se ha producido un error inesperado. Vuelve a intentarlo.",                // esES
         "Ocurrió un error inesperado. Vuelve a intentarlo.",                        // esMX
         "Une erreur inattendue s'est produite. Veuillez réessayer.",                // frFR
         "Si è verificato un errore imprevisto. Riprova.",                           // itIT
         kEnglish,                                                                   // jaJP
         "예기치 않은 오류가 발생했습니다. 다시 시도하십시오.",                      // koKR
         "Wystąpił nieoczekiwany błąd. Spróbuj ponownie.",                           // plPL
         "Ocorreu um erro inesperado. Tente novamente.",                             // ptBR
         "Ocorreu um erro inesperado. Tente novamente.",                             // ptPT
         "Произошла непредвиденная ошибка. Повторите попытку.",                      // ruRU
         "Beklenmeyen bir hata oluştu. Lütfen tekrar deneyin.",                      // trTR
         "发生意外错误。请重试。",                                                   // zhCN
         "發生未預期的錯誤。請再試一次。"                                            // zhTW
     }},
    {"Err_IO_Title",
     {
         "An error occurred while writing to your hard drive. Please make sure your hard "
         "drive is not full and try again.",  // enUS
         kEnglish,                            // csCZ
         "Beim Schreiben auf Ihre Festplatte ist ein Fehler aufgetreten. Bitte stellen Sie "
         "sicher, dass Ihre Festplatte nicht voll ist, und versuchen Sie es erneut.",  // deDE
         "Se ha producido un error al escribir en el disco duro. Asegúrate de que el disco "
         "duro no esté lleno y vuelve a intentarlo.",  // esES
         "Ocurrió un error al escribir en el disco duro. Asegúrate de que el disco duro no "
         "esté lleno y vuelve a intentarlo.",  // esMX
         "Une erreur s'est produite lors de l'écriture sur votre disque dur. Veuillez "
         "vérifier que votre disque dur n'est pas plein et réessayer.",  // frFR
         "Si è verificato un errore durante la scrittura sul disco rigido. Assicurati che il "
         "disco rigido non sia pieno e riprova.",  // itIT
         kEnglish,                                 // jaJP
         "하드 드라이브에 쓰는 중 오류가 발생했습니다. 하드 드라이브가 가득 차 있지 않은지 "
         "확인한 후 다시 시도하십시오.",  // koKR
         "Podczas zapisu na dysku twardym wystąpił błąd. Upewnij się, że dysk twardy nie jest "
         "zapełniony, i spróbuj ponownie.",  // plPL
         "Ocorreu um erro ao gravar no disco rígido. Verifique se o disco rígido não está "
         "cheio e tente novamente.",  // ptBR
         "Ocorreu um erro ao escrever no disco rígido. Certifique-se de que o disco rígido "
         "não está cheio e tente novamente.",  // ptPT
         "При записи на жесткий диск произошла ошибка. Убедитесь, что жесткий диск не "
         "заполнен, и повторите попытку.",  // ruRU
         "Sabit diskinize yazılırken bir hata oluştu. Lütfen sabit diskinizin dolu "
         "olmadığından emin olun ve tekrar deneyin.",              // trTR
         "写入硬盘时出错。请确认您的硬盘未满，然后重试。",         // zhCN
         "寫入硬碟時發生錯誤。請確認您的硬碟未滿，然後再試一次。"  // zhTW
     }},
    {"Err_No_Agent_Title",
     {
         "Failed to install a required program. Please check your internet connection and try "
         "again.",  // enUS
         kEnglish,  // csCZ
         "Ein benötigtes Programm konnte nicht installiert werden. Bitte überprüfen Sie Ihre "
         "Internetverbindung und versuchen Sie es erneut.",  // deDE
         "No se ha podido instalar un programa necesario. Comprueba tu conexión a Internet y "
         "vuelve a intentarlo.",  // esES
         "No se pudo instalar un programa necesario. Verifica tu conexión a Internet y vuelve "
         "a intentarlo.",  // esMX
         "Impossible d'installer un programme requis. Veuillez vérifier votre connexion "
         "Internet et réessayer.",  // frFR
         "Impossibile installare un programma necessario. Controlla la connessione a Internet "
         "e riprova.",                                                                       // itIT
         kEnglish,                                                                           // jaJP
         "필수 프로그램을 설치하지 못했습니다. 인터넷 연결을 확인한 후 다시 시도하십시오.",  // koKR
         "Nie udało się zainstalować wymaganego programu. Sprawdź połączenie z internetem i "
         "spróbuj ponownie.",  // plPL
         "Falha ao instalar um programa necessário. Verifique sua conexão com a internet e "
         "tente novamente.",  // ptBR
         "Não foi possível instalar um programa necessário. Verifique a sua ligação à "
         "Internet e tente novamente.",  // ptPT
         "Не удалось установить необходимую программу. Проверьте подключение к Интернету и "
         "повторите попытку.",  // ruRU
         "Gerekli bir program yüklenemedi. Lütfen internet bağlantınızı kontrol edip tekrar "
         "deneyin.",                                           // trTR
         "无法安装所需的程序。请检查您的网络连接后重试。",     // zhCN
         "無法安裝必要的程式。請檢查您的網路連線後再試一次。"  // zhTW
     }},
    {"Err_No_Client_Title",
     {
         "Failed to install a required program. Please check your internet connection and try "
         "again.",  // enUS
         kEnglish,  // csCZ
         "Ein benötigtes Programm konnte nicht installiert werden. Bitte überprüfen Sie Ihre "
         "Internetverbindung und versuchen Sie es erneut.",  // deDE
         "No se ha podido instalar un programa necesario. Comprueba tu conexión a Internet y "
         "vuelve a intentarlo.",  // esES
         "No se pudo instalar un programa necesario. Verifica tu conexión a Internet y vuelve "
         "a intentarlo.",  // esMX
         "Impossible d'installer un programme requis. Veuillez vérifier votre connexion "
         "Internet et réessayer.",  // frFR
         "Impossibile installare un programma necessario. Controlla la connessione a Internet "
         "e riprova.",                                                                       // itIT
         kEnglish,                                                                           // jaJP
         "필수 프로그램을 설치하지 못했습니다. 인터넷 연결을 확인한 후 다시 시도하십시오.",  // koKR
         "Nie udało się zainstalować wymaganego programu. Sprawdź połączenie z internetem i "
         "spróbuj ponownie.",  // plPL
         "Falha ao instalar um programa necessário. Verifique sua conexão com a internet e "
         "tente novamente.",  // ptBR
         "Não foi possível instalar um programa necessário. Verifique a sua ligação à "
         "Internet e tente novamente.",  // ptPT
         "Не удалось установить необходимую программу. Проверьте подключение к Интернету и "
         "повторите попытку.",  // ruRU
         "Gerekli bir program yüklenemedi. Lütfen internet bağlantınızı kontrol edip tekrar "
         "deneyin.",                                           // trTR
         "无法安装所需的程序。请检查您的网络连接后重试。",     // zhCN
         "無法安裝必要的程式。請檢查您的網路連線後再試一次。"  // zhTW
     }},
    {"Err_SecondLogin_Disabled_Title",
     {
         "Failed to run Korvanta Setup as administrator. Please enable Secondary Logon "
         "service from Administrative Tools in your Control Panel.",  // enUS
         kEnglish,                                                    // csCZ
         "Korvanta Setup konnte nicht als Administrator ausgeführt werden. Bitte aktivieren "
         "Sie den Dienst „Sekundäre Anmeldung“ unter „Verwaltung“ in der Systemsteuerung.",  // deDE
         "No se ha podido ejecutar Korvanta Setup como administrador. Activa el servicio "
         "Inicio de sesión secundario en Herramientas administrativas, en el Panel de control.",  // esES
         "No se pudo ejecutar Korvanta Setup como administrador. Habilita el servicio Inicio "
         "de sesión secundario en Herramientas administrativas, en el Panel de control.",  // esMX
         "Impossible d'exécuter Korvanta Setup en tant qu'administrateur. Veuillez activer le "
         "service Ouverture de session secondaire dans les Outils d'administration du Panneau "
         "de configuration.",  // frFR
         "Impossibile eseguire Korvanta Setup come amministratore. Attiva il servizio Accesso "
         "secondario in Strumenti di amministrazione nel Pannello di controllo.",  // itIT
         kEnglish,                                                                 // jaJP
         "Korvanta Setup을 관리자 권한으로 실행하지 못했습니다. 제어판의 관리 도구에서 "
         "Secondary Logon 서비스를 사용하도록 설정하십시오.",  // koKR
         "Nie udało się uruchomić programu Korvanta Setup jako administrator. Włącz usługę "
         "Logowanie pomocnicze w Narzędziach administracyjnych w Panelu sterowania.",  // plPL
         "Falha ao executar o Korvanta Setup como administrador. Ative o serviço Logon "
         "Secundário em Ferramentas Administrativas, no Painel de Controle.",  // ptBR
         "Não foi possível executar o Korvanta Setup como administrador. Ative o serviço "
         "Início de Sessão Secundário em Ferramentas Administrativas, no Painel de Controlo.",  // ptPT
         "Не удалось запустить Korvanta Setup от имени администратора. Включите службу "
         "«Вторичный вход в систему» в разделе «Администрирование» панели управления.",  // ruRU
         "Korvanta Setup yönetici olarak çalıştırılamadı. Lütfen Denetim Masası'ndaki "
         "Yönetimsel Araçlar bölümünden İkincil Oturum Açma hizmetini etkinleştirin.",  // trTR
         "无法以管理员身份运行 Korvanta Setup。请在控制面板的“管理工具”中启用 Secondary Logon "
         "服务。",  // zhCN
         "無法以系統管理員身分執行 Korvanta Setup。請在控制台的「系統管理工具」中啟用 "
         "Secondary Logon 服務。"  // zhTW
     }},
    {"Err_Server_Title",
     {
         "Server error occurred.",                  // enUS
         kEnglish,                                  // csCZ
         "Es ist ein Serverfehler aufgetreten.",    // deDE
         "Se ha producido un error del servidor.",  // esES
         "Ocurrió un error del servidor.",          // esMX
         "Une erreur de serveur s'est produite.",   // frFR
         "Si è verificato un errore del server.",   // itIT
         kEnglish,                                  // jaJP
         "서버 오류가 발생했습니다.",               // koKR
         "Wystąpił błąd serwera.",                  // plPL
         "Ocorreu um erro no servidor.",            // ptBR
         "Ocorreu um erro no servidor.",            // ptPT
         "Произошла ошибка сервера.",               // ruRU
         "Sunucu hatası oluştu.",                   // trTR
         "服务器发生错误。",                        // zhCN
         "伺服器發生錯誤。"                         // zhTW
     }},
    {"Err_Setup_Launch_Title",
     {
         "Failed to run a required program (Korvanta Setup). Wait one minute and try again "
         "and if that doesn't work please restart your computer and try again.",  // enUS
         kEnglish,                                                                // csCZ
         "Ein benötigtes Programm (Korvanta Setup) konnte nicht ausgeführt werden. Warten Sie "
         "eine Minute und versuchen Sie es erneut. Falls das nicht hilft, starten Sie bitte "
         "Ihren Computer neu und versuchen Sie es noch einmal.",  // deDE
         "No se ha podido ejecutar un programa necesario (Korvanta Setup). Espera un minuto y "
         "vuelve a intentarlo. Si sigue sin funcionar, reinicia el ordenador y vuelve a "
         "intentarlo.",  // esES
         "No se pudo ejecutar un programa necesario (Korvanta Setup). Espera un minuto y "
         "vuelve a intentarlo. Si sigue sin funcionar, reinicia la computadora y vuelve a "
         "intentarlo.",  // esMX
         "Impossible d'exécuter un programme requis (Korvanta Setup). Patientez une minute "
         "puis réessayez. Si le problème persiste, redémarrez votre ordinateur et réessayez.",  // frFR
         "Impossibile eseguire un programma necessario (Korvanta Setup). Attendi un minuto e "
         "riprova. Se il problema persiste, riavvia il computer e riprova.",  // itIT
         kEnglish,                                                            // jaJP
         "필수 프로그램(Korvanta Setup)을 실행하지 못했습니다. 1분 후에 다시 시도하고, 그래도 "
         "안 되면 컴퓨터를 다시 시작한 후 다시 시도하십시오.",  // koKR
         "Nie udało się uruchomić wymaganego programu (Korvanta Setup). Odczekaj minutę i "
         "spróbuj ponownie. Jeśli to nie pomoże, uruchom ponownie komputer i spróbuj jeszcze "
         "raz.",  // plPL
         "Falha ao executar um programa necessário (Korvanta Setup). Aguarde um minuto e "
         "tente novamente. Se não funcionar, reinicie o computador e tente novamente.",  // ptBR
         "Não foi possível executar um programa necessário (Korvanta Setup). Aguarde um "
         "minuto e tente novamente. Se não resultar, reinicie o computador e tente novamente.",  // ptPT
         "Не удалось запустить необходимую программу (Korvanta Setup). Подождите минуту и "
         "повторите попытку. Если это не поможет, перезагрузите компьютер и попробуйте снова.",  // ruRU
         "Gerekli bir program (Korvanta Setup) çalıştırılamadı. Bir dakika bekleyip tekrar "
         "deneyin. Sorun devam ederse bilgisayarınızı yeniden başlatıp tekrar deneyin.",  // trTR
         "无法运行所需的程序（Korvanta Setup）。请等待一分钟后重试；如果仍然无效，"
         "请重新启动计算机后再试。",  // zhCN
         "無法執行必要的程式（Korvanta Setup）。請等候一分鐘後再試一次；若仍無法解決，"
         "請重新啟動電腦後再試。"  // zhTW
     }},
    {"Error",
     {
         "%s\n\nPlease click the link below for more information or contact Customer Support "
         "if the problem persists.",  // enUS
         kEnglish,                    // csCZ
         "%s\n\nKlicken Sie auf den Link unten, um weitere Informationen zu erhalten, oder "
         "wenden Sie sich an den Kundendienst, falls das Problem weiterhin besteht.",  // deDE
         "%s\n\nHaz clic en el enlace de abajo para obtener más información o ponte en "
         "contacto con Atención al cliente si el problema persiste.",  // esES
         "%s\n\nHaz clic en el siguiente vínculo para obtener más información o comunícate "
         "con Atención al cliente si el problema persiste.",  // esMX
         "%s\n\nCliquez sur le lien ci-dessous pour en savoir plus ou contactez le service "
         "client si le problème persiste.",  // frFR
         "%s\n\nFai clic sul link qui sotto per maggiori informazioni oppure contatta "
         "l'Assistenza clienti se il problema persiste.",  // itIT
         kEnglish,                                         // jaJP
         "%s\n\n자세한 내용은 아래 링크를 클릭하십시오. 문제가 계속되면 고객지원에 "
         "문의하십시오.",  // koKR
         "%s\n\nKliknij poniższy link, aby uzyskać więcej informacji, lub skontaktuj się z "
         "działem obsługi klienta, jeśli problem będzie się powtarzał.",  // plPL
         "%s\n\nClique no link abaixo para obter mais informações ou entre em contato com o "
         "Suporte ao Cliente se o problema persistir.",  // ptBR
         "%s\n\nClique na ligação abaixo para obter mais informações ou contacte o Apoio ao "
         "Cliente se o problema persistir.",  // ptPT
         "%s\n\nНажмите на ссылку ниже, чтобы получить дополнительные сведения, или "
         "обратитесь в службу поддержки, если проблема не исчезнет.",  // ruRU
         "%s\n\nDaha fazla bilgi için lütfen aşağıdaki bağlantıya tıklayın. Sorun devam "
         "ederse Müşteri Desteği ile iletişime geçin.",                      // trTR
         "%s\n\n请点击下方链接了解详情。如果问题仍然存在，请联系客服。",     // zhCN
         "%s\n\n請點擊下方連結以取得更多資訊。若問題持續發生，請聯絡客服。"  // zhTW
     }},
    {"ErrorCode",
     {
         "Error code: %s",        // enUS
         kEnglish,                // csCZ
         "Fehlercode: %s",        // deDE
         "Código de error: %s",   // esES
         "Código de error: %s",   // esMX
         "Code d'erreur : %s",    // frFR
         "Codice di errore: %s",  // itIT
         kEnglish,                // jaJP
         "오류 코드: %s",         // koKR
         "Kod błędu: %s",         // plPL
         "Código de erro: %s",    // ptBR
         "Código de erro: %s",    // ptPT
         "Код ошибки: %s",        // ruRU
         "Hata kodu: %s",         // trTR
         "错误代码：%s",          // zhCN
         "錯誤代碼：%s"           // zhTW
     }},
    {"Launching_Client",
     {
         "Starting Korvanta Launcher",               // enUS
         kEnglish,                                   // csCZ
         "Korvanta Launcher wird gestartet",         // deDE
         "Iniciando Korvanta Launcher",              // esES
         "Iniciando Korvanta Launcher",              // esMX
         "Lancement de Korvanta Launcher",           // frFR
         "Avvio di Korvanta Launcher",               // itIT
         kEnglish,                                   // jaJP
         "Korvanta Launcher 시작 중",                // koKR
         "Uruchamianie programu Korvanta Launcher",  // plPL
         "Iniciando o Korvanta Launcher",            // ptBR
         "A iniciar o Korvanta Launcher",            // ptPT
         "Запуск Korvanta Launcher",                 // ruRU
         "Korvanta Launcher başlatılıyor",           // trTR
         "正在启动 Korvanta Launcher",               // zhCN
         "正在啟動 Korvanta Launcher"                // zhTW
     }},
    {"Menu_About",
     {
         "About Korvanta Setup",            // enUS
         kEnglish,                          // csCZ
         "Über Korvanta Setup",             // deDE
         "Acerca de Korvanta Setup",        // esES
         "Acerca de Korvanta Setup",        // esMX
         "À propos de Korvanta Setup",      // frFR
         "Informazioni su Korvanta Setup",  // itIT
         kEnglish,                          // jaJP
         "Korvanta Setup에 관하여",         // koKR
         "O programie Korvanta Setup",      // plPL
         "Sobre o Korvanta Setup",          // ptBR
         "Acerca do Korvanta Setup",        // ptPT
         "О программе Korvanta Setup",      // ruRU
         "Korvanta Setup Hakkında",         // trTR
         "关于 Korvanta Setup",             // zhCN
         "關於 Korvanta Setup"              // zhTW
     }},
    {"Menu_Hide",
     {
         "Hide Korvanta Setup",        // enUS
         kEnglish,                     // csCZ
         "Korvanta Setup ausblenden",  // deDE
         "Ocultar Korvanta Setup",     // esES
         "Ocultar Korvanta Setup",     // esMX
         "Masquer Korvanta Setup",     // frFR
         "Nascondi Korvanta Setup",    // itIT
         kEnglish,                     // jaJP
         "Korvanta Setup 가리기",      // koKR
         "Ukryj Korvanta Setup",       // plPL
         "Ocultar Korvanta Setup",     // ptBR
         "Ocultar o Korvanta Setup",   // ptPT
         "Скрыть Korvanta Setup",      // ruRU
         "Korvanta Setup'ı Gizle",     // trTR
         "隐藏 Korvanta Setup",        // zhCN
         "隱藏 Korvanta Setup"         // zhTW
     }},
    {"Menu_HideOthers",
     {
         "Hide Others",         // enUS
         kEnglish,              // csCZ
         "Andere ausblenden",   // deDE
         "Ocultar otros",       // esES
         "Ocultar otros",       // esMX
         "Masquer les autres",  // frFR
         "Nascondi altre",      // itIT
         kEnglish,              // jaJP
         "기타 가리기",         // koKR
         "Ukryj pozostałe",     // plPL
         "Ocultar Outros",      // ptBR
         "Ocultar outros",      // ptPT
         "Скрыть остальные",    // ruRU
         "Diğerlerini Gizle",   // trTR
         "隐藏其他",            // zhCN
         "隱藏其他"             // zhTW
     }},
    {"Menu_Quit",
     {
         "Quit Korvanta Setup",       // enUS
         kEnglish,                    // csCZ
         "Korvanta Setup beenden",    // deDE
         "Salir de Korvanta Setup",   // esES
         "Salir de Korvanta Setup",   // esMX
         "Quitter Korvanta Setup",    // frFR
         "Esci da Korvanta Setup",    // itIT
         kEnglish,                    // jaJP
         "Korvanta Setup 종료",       // koKR
         "Zakończ Korvanta Setup",    // plPL
         "Encerrar Korvanta Setup",   // ptBR
         "Sair do Korvanta Setup",    // ptPT
         "Завершить Korvanta Setup",  // ruRU
         "Korvanta Setup'tan Çık",    // trTR
         "退出 Korvanta Setup",       // zhCN
         "結束 Korvanta Setup"        // zhTW
     }},
    {"Menu_ShowAll",
     {
         "Show All",         // enUS
         kEnglish,           // csCZ
         "Alle einblenden",  // deDE
         "Mostrar todo",     // esES
         "Mostrar todo",     // esMX
         "Tout afficher",    // frFR
         "Mostra tutte",     // itIT
         kEnglish,           // jaJP
         "모두 보기",        // koKR
         "Pokaż wszystkie",  // plPL
         "Mostrar Tudo",     // ptBR
         "Mostrar tudo",     // ptPT
         "Показать все",     // ruRU
         "Tümünü Göster",    // trTR
         "全部显示",         // zhCN
         "顯示全部"          // zhTW
     }},
    {"Preparing_Install",
     {
         "Preparing to install",             // enUS
         kEnglish,                           // csCZ
         "Installation wird vorbereitet",    // deDE
         "Preparando la instalación",        // esES
         "Preparando la instalación",        // esMX
         "Préparation de l'installation",    // frFR
         "Preparazione dell'installazione",  // itIT
         kEnglish,                           // jaJP
         "설치 준비 중",                     // koKR
         "Przygotowywanie instalacji",       // plPL
         "Preparando a instalação",          // ptBR
         "A preparar a instalação",          // ptPT
         "Подготовка к установке",           // ruRU
         "Yüklemeye hazırlanılıyor",         // trTR
         "正在准备安装",                     // zhCN
         "正在準備安裝"                      // zhTW
     }},
    {"Updating_Agent",
     {
         "Updating Korvanta Update Agent",                 // enUS
         kEnglish,                                         // csCZ
         "Korvanta Update Agent wird aktualisiert",        // deDE
         "Actualizando Korvanta Update Agent",             // esES
         "Actualizando Korvanta Update Agent",             // esMX
         "Mise à jour de Korvanta Update Agent",           // frFR
         "Aggiornamento di Korvanta Update Agent",         // itIT
         kEnglish,                                         // jaJP
         "Korvanta Update Agent 업데이트 중",              // koKR
         "Aktualizowanie programu Korvanta Update Agent",  // plPL
         "Atualizando o Korvanta Update Agent",            // ptBR
         "A atualizar o Korvanta Update Agent",            // ptPT
         "Обновление Korvanta Update Agent",               // ruRU
         "Korvanta Update Agent güncelleniyor",            // trTR
         "正在更新 Korvanta Update Agent",                 // zhCN
         "正在更新 Korvanta Update Agent"                  // zhTW
     }},
    {"Updating_Client",
     {
         "Updating Korvanta Launcher",                 // enUS
         kEnglish,                                     // csCZ
         "Korvanta Launcher wird aktualisiert",        // deDE
         "Actualizando Korvanta Launcher",             // esES
         "Actualizando Korvanta Launcher",             // esMX
         "Mise à jour de Korvanta Launcher",           // frFR
         "Aggiornamento di Korvanta Launcher",         // itIT
         kEnglish,                                     // jaJP
         "Korvanta Launcher 업데이트 중",              // koKR
         "Aktualizowanie programu Korvanta Launcher",  // plPL
         "Atualizando o Korvanta Launcher",            // ptBR
         "A atualizar o Korvanta Launcher",            // ptPT
         "Обновление Korvanta Launcher",               // ruRU
         "Korvanta Launcher güncelleniyor",            // trTR
         "正在更新 Korvanta Launcher",                 // zhCN
         "正在更新 Korvanta Launcher"                  // zhTW
     }},
    {"Updating_Files",
     {
         "Updating installation files",               // enUS
         kEnglish,                                    // csCZ
         "Installationsdateien werden aktualisiert",  // deDE
         "Actualizando los archivos de instalación",  // esES
         "Actualizando los archivos de instalación",  // esMX
         "Mise à jour des fichiers d'installation",   // frFR
         "Aggiornamento dei file di installazione",   // itIT
         kEnglish,                                    // jaJP
         "설치 파일 업데이트 중",                     // koKR
         "Aktualizowanie plików instalacyjnych",      // plPL
         "Atualizando os arquivos de instalação",     // ptBR
         "A atualizar os ficheiros de instalação",    // ptPT
         "Обновление установочных файлов",            // ruRU
         "Yükleme dosyaları güncelleniyor",           // trTR
         "正在更新安装文件",                          // zhCN
         "正在更新安裝檔案"                           // zhTW
     }},
    {"Updating_Setup",
     {
         "Updating setup files",                                   // enUS
         kEnglish,                                                 // csCZ
         "Setup-Dateien werden aktualisiert",                      // deDE
         "Actualizando los archivos del instalador",               // esES
         "Actualizando los archivos del instalador",               // esMX
         "Mise à jour des fichiers du programme d'installation",   // frFR
         "Aggiornamento dei file del programma di installazione",  // itIT
         kEnglish,                                                 // jaJP
         "설치 프로그램 파일 업데이트 중",                         // koKR
         "Aktualizowanie plików instalatora",                      // plPL
         "Atualizando os arquivos do instalador",                  // ptBR
         "A atualizar os ficheiros do instalador",                 // ptPT
         "Обновление файлов программы установки",                  // ruRU
         "Kurulum dosyaları güncelleniyor",                        // trTR
         "正在更新安装程序文件",                                   // zhCN
         "正在更新安裝程式檔案"                                    // zhTW
     }},
    {"WindowTitle_Choose_Folder",
     {
         "Please choose a directory to install to:",                 // enUS
         kEnglish,                                                   // csCZ
         "Bitte wählen Sie einen Ordner für die Installation aus:",  // deDE
         "Elige la carpeta de instalación:",                         // esES
         "Elige la carpeta de instalación:",                         // esMX
         "Veuillez choisir un dossier d'installation :",             // frFR
         "Scegli la cartella di installazione:",                     // itIT
         kEnglish,                                                   // jaJP
         "설치할 폴더를 선택하십시오:",                              // koKR
         "Wybierz folder instalacji:",                               // plPL
         "Escolha a pasta de instalação:",                           // ptBR
         "Escolha a pasta de instalação:",                           // ptPT
         "Выберите папку для установки:",                            // ruRU
         "Lütfen yükleme klasörünü seçin:",                          // trTR
         "请选择安装目录：",                                         // zhCN
         "請選擇安裝目錄："                                          // zhTW
     }},
    {"WindowTitle_M3Launcher",
     {
         "Morvath III Launcher",           // enUS
         kEnglish,                         // csCZ
         "Morvath III – Launcher",         // deDE
         "Launcher de Morvath III",        // esES
         "Launcher de Morvath III",        // esMX
         "Lanceur de Morvath III",         // frFR
         "Launcher di Morvath III",        // itIT
         kEnglish,                         // jaJP
         "Morvath III 런처",               // koKR
         "Launcher gry Morvath III",       // plPL
         "Inicializador de Morvath III",   // ptBR
         "Launcher de Morvath III",        // ptPT
         "Программа запуска Morvath III",  // ruRU
         "Morvath III Başlatıcısı",        // trTR
         "Morvath III 启动器",             // zhCN
         "Morvath III 啟動器"              // zhTW
     }},
    {"WindowTitle_M3Setup",
     {
         "Morvath III Setup",             // enUS
         kEnglish,                        // csCZ
         "Morvath III – Installation",    // deDE
         "Instalación de Morvath III",    // esES
         "Instalación de Morvath III",    // esMX
         "Installation de Morvath III",   // frFR
         "Installazione di Morvath III",  // itIT
         kEnglish,                        // jaJP
         "Morvath III 설치",              // koKR
         "Instalator gry Morvath III",    // plPL
         "Instalação de Morvath III",     // ptBR
         "Instalação de Morvath III",     // ptPT
         "Установка Morvath III",         // ruRU
         "Morvath III Kurulumu",          // trTR
         "Morvath III 安装程序",          // zhCN
         "Morvath III 安裝程式"           // zhTW
     }},
    {"WindowTitle_Generic",
     {
         "Korvanta Setup",  // enUS
         kEnglish,          // csCZ
         "Korvanta Setup",  // deDE
         "Korvanta Setup",  // esES
         "Korvanta Setup",  // esMX
         "Korvanta Setup",  // frFR
         "Korvanta Setup",  // itIT
         kEnglish,          // jaJP
         "Korvanta Setup",  // koKR
         "Korvanta Setup",  // plPL
         "Korvanta Setup",  // ptBR
         "Korvanta Setup",  // ptPT
         "Korvanta Setup",  // ruRU
         "Korvanta Setup",  // trTR
         "Korvanta Setup",  // zhCN
         "Korvanta Setup"   // zhTW
     }},
    {"WindowTitle_QR2Launcher",
     {
         "Quarrion II Launcher",           // enUS
         kEnglish,                         // csCZ
         "Quarrion II – Launcher",         // deDE
         "Launcher de Quarrion II",        // esES
         "Launcher de Quarrion II",        // esMX
         "Lanceur de Quarrion II",         // frFR
         "Launcher di Quarrion II",        // itIT
         kEnglish,                         // jaJP
         "Quarrion II 런처",               // koKR
         "Launcher gry Quarrion II",       // plPL
         "Inicializador de Quarrion II",   // ptBR
         "Launcher de Quarrion II",        // ptPT
         "Программа запуска Quarrion II",  // ruRU
         "Quarrion II Başlatıcısı",        // trTR
         "Quarrion II 启动器",             // zhCN
         "Quarrion II 啟動器"              // zhTW
     }},
    {"WindowTitle_QR2Setup",
     {
         "Quarrion II Setup",             // enUS
         kEnglish,                        // csCZ
         "Quarrion II – Installation",    // deDE
         "Instalación de Quarrion II",    // esES
         "Instalación de Quarrion II",    // esMX
         "Installation de Quarrion II",   // frFR
         "Installazione di Quarrion II",  // itIT
         kEnglish,                        // jaJP
         "Quarrion II 설치",              // koKR
         "Instalator gry Quarrion II",    // plPL
         "Instalação de Quarrion II",     // ptBR
         "Instalação de Quarrion II",     // ptPT
         "Установка Quarrion II",         // ruRU
         "Quarrion II Kurulumu",          // trTR
         "Quarrion II 安装程序",          // zhCN
         "Quarrion II 安裝程式"           // zhTW
     }},
    {"WindowTitle_ALDLauncher",
     {
         "Aldermoor Launcher",           // enUS
         kEnglish,                       // csCZ
         "Aldermoor – Launcher",         // deDE
         "Launcher de Aldermoor",        // esES
         "Launcher de Aldermoor",        // esMX
         "Lanceur d'Aldermoor",          // frFR
         "Launcher di Aldermoor",        // itIT
         kEnglish,                       // jaJP
         "Aldermoor 런처",               // koKR
         "Launcher gry Aldermoor",       // plPL
         "Inicializador de Aldermoor",   // ptBR
         "Launcher de Aldermoor",        // ptPT
         "Программа запуска Aldermoor",  // ruRU
         "Aldermoor Başlatıcısı",        // trTR
         "Aldermoor 启动器",             // zhCN
         "Aldermoor 啟動器"              // zhTW
     }},
    {"WindowTitle_ALDSetup",
     {
         "Aldermoor Setup",             // enUS
         kEnglish,                      // csCZ
         "Aldermoor – Installation",    // deDE
         "Instalación de Aldermoor",    // esES
         "Instalación de Aldermoor",    // esMX
         "Installation d'Aldermoor",    // frFR
         "Installazione di Aldermoor",  // itIT
         kEnglish,                      // jaJP
         "Aldermoor 설치",              // koKR
         "Instalator gry Aldermoor",    // plPL
         "Instalação de Aldermoor",     // ptBR
         "Instalação de Aldermoor",     // ptPT
         "Установка Aldermoor",         // ruRU
         "Aldermoor Kurulumu",          // trTR
         "Aldermoor 安装程序",          // zhCN
         "Aldermoor 安裝程式"           // zhTW
     }},

};

// Taken from the array itself, so adding or removing a record keeps the count right: 43 records
// now, the last being index 42. The sizeof division needs the array's complete type, which is
// known here because the initialiser above has fixed its length. The result is a constant
// expression, so the count is already set before any static initialiser in another source file
// runs. Code that walks the records up to this count meets a null pointer in the csCZ and jaJP
// columns of each one, and has to take the enUS text in column 0 instead before building a
// std::string.
const int kTextRecordCount = static_cast<int>(sizeof(kTextRecords) / sizeof(kTextRecords[0]));

}  // namespace Bootstrapper
