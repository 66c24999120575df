<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A few texts in German for the tests of the translation machinery: a widget text, a question, messages
     with parts and with plural forms. Not a translation of the program. -->
<TS version="2.1" language="de_DE">
<context>
    <name>app::formMain</name>
    <message>
        <source>Backup to:</source>
        <translation>Sichern nach:</translation>
    </message>
</context>
<context>
    <name>SyncButton</name>
    <message>
        <source>Sync &gt;</source>
        <translation>Abgleichen &gt;</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>Failed %1: %2</source>
        <translation>Fehlgeschlagen: %1: %2</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>not found on the console</source>
        <translation>auf der Konsole nicht gefunden</translation>
    </message>
    <message>
        <source>Uploading</source>
        <translation>Hochladen</translation>
    </message>
    <message numerus="yes">
        <source>Completed with %n failures.</source>
        <translation>
            <numerusform>Abgeschlossen mit %n Fehler.</numerusform>
            <numerusform>Abgeschlossen mit %n Fehlern.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files</source>
        <translation>
            <numerusform>%n Datei</numerusform>
            <numerusform>%n Dateien</numerusform>
        </translation>
    </message>
</context>
</TS>
